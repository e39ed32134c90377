// The first look at a user's ELF file before an upload: the probe of its version record. Any file
// must be answered with what the probe found or with its own failure, never with bytes from
// outside the file or more than the probe asked for; and what it finds is what the reader of the
// whole image finds, which the upload checks the record against.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "../input_file.hpp"
#include "sequencer/elf/elf_exception.hpp"
#include "sequencer/elf/elf_reader.hpp"

namespace {

using namespace orvane::sequencer;

// The section the upload probes, and the limits it is probed with: the upload's own (64 bytes,
// exactly the record's 16 or less) and the edges of a limit.
const std::string kRecord = ".version_bin";
constexpr std::size_t kLimits[] = {64, 16, 15, 1, 0};

void fail(const char* what, std::size_t limit) {
  std::fprintf(stderr, "elf probe fuzz: %s (limit %zu)\n", what, limit);
  std::abort();
}

// The record's bytes as the reader of the whole image has them, or nothing when it has none.
std::optional<std::string> readWhole(const std::string& path) {
  try {
    ElfReader reader;
    reader.open(path);
    return std::string(reader.section(kRecord).data);
  } catch (const ElfException&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvane::fuzz::inputFile(data, size);
  const std::optional<std::string> whole = readWhole(path);
  for (const std::size_t limit : kLimits) {
    ElfSectionProbe probe;
    try {
      probe = probeElfSection(path, kRecord, limit);
    } catch (const ElfException&) {
      if (whole) fail("the probe failed on an image the reader reads", limit);
      continue;
    }
    if (probe.data.size() > limit) fail("more bytes than the limit", limit);
    if (probe.size > size) fail("a section larger than the file", limit);
    if (!probe.data.empty() && probe.data.size() != probe.size) fail("a part of a section", limit);
    if (probe.found != whole.has_value()) fail("the probe and the reader disagree on the record", limit);
    if (!probe.found) continue;
    if (probe.size != whole->size()) fail("the probe and the reader disagree on the record's size", limit);
    if (probe.size <= limit && probe.data != *whole) fail("the probe and the reader read other bytes", limit);
  }
  return 0;
}
