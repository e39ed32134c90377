// Program text from users, compiled end to end through the compiler facade for the device code
// the first byte names: evaluator, built-ins, waveforms and planner, code generation, optimizer,
// assembler and the image writer must answer any program with an image or with the compiler's
// own failure, which says why. An image must read back with the image reader and hold the
// sections every program image has, the ones that repeat what the compilation was given
// repeating it exactly; and it must be one the instrument's upload takes, its waveforms inside the
// instrument's memory.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "sequencer/elf/elf_exception.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/elf/program_sections.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"

#include "../input_file.hpp"

namespace {

using namespace orvane::sequencer;

std::uint32_t wordAt(std::string_view bytes, std::size_t index) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{static_cast<unsigned char>(bytes[4 * index + i])} << (8 * i);
  return word;
}

// Reads the image back and checks its sections; traps on any difference.
void checkImage(const std::string& image, const AWGCompilerConfig& config, const std::string& source) {
  const std::string path =
      orvane::fuzz::inputFile(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  ElfReader reader;
  try {
    reader.open(path);
    for (const char* name : {".shstrtab", ".text", ".filename", ".c", ".asm", ".linenr", ".nodes", ".channels",
                             ".timing", ".waveforms", ".arguments", ".version_json", ".version_bin"}) {
      (void)reader.section(name);
    }
    if (reader.section(".filename").data != "fuzz") __builtin_trap();
    if (!config.compressSourceSections && reader.section(".c").data != source) __builtin_trap();
    const std::string_view version = reader.section(".version_bin").data;
    if (version.size() != 16 || wordAt(version, 1) != versionTag(config.deviceCode)) __builtin_trap();
    // Machine code and its line records are whole words; four words of line record each.
    if (reader.section(".text").data.size() % 4 != 0) __builtin_trap();
    if (reader.section(".linenr").data.size() % 16 != 0) __builtin_trap();
    // The waveforms lie inside the instrument's memory, from the base address on: none wraps
    // past the top of the address range.
    for (const ElfSection& section : reader.sections()) {
      if (!section.name.starts_with(".wf_") && !section.name.starts_with(".dd_")) continue;
      const std::uint64_t end = std::uint64_t{section.address} + section.data.size();
      if (section.address < config.elfBaseAddress || end > config.elfBaseAddress + config.maxElfSize) {
        __builtin_trap();
      }
    }
  } catch (const ElfException&) {
    // Every section named above is written for every program, inside the image.
    __builtin_trap();
  }
  if (reader.image().size() != image.size()) __builtin_trap();
  // The instrument's upload takes it: whole 32-bit words, no more than its limit.
  if (image.size() % 4 != 0 || image.size() > config.maxElfSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::int32_t kDeviceCodes[] = {1, 2, 4, 8, 16, 32};
  const std::int32_t deviceCode = kDeviceCodes[data[0] % 6];
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);

  AWGCompilerConfig config = orvane::compilerConfigFor(orvane::awgDevicePropsOfCode(deviceCode));
  // The second half of the byte: optimizer on or off, so both code paths meet every program.
  config.optimizerFlags = (data[0] & 0x80) != 0 ? 0 : 255;
  // Unrolling is what a long loop costs; a few iterations show it as well as thousands.
  config.maxUnrollIterations = 64;
  // A waveform costs its samples, and an image of 2 GiB lets one waveform take gigabytes: an image
  // of 1 MiB meets the size refusal as well, and leaves the 384 KiB wave memory of codes 16 and
  // 32 their tighter bound.
  config.maxElfSize = std::uint64_t{1} << 20;
  AWGCompiler compiler(config);
  try {
    compiler.compileString(source);
    std::ostringstream image;
    compiler.writeElf(image, "fuzz");
    checkImage(image.str(), config, source);
  } catch (const orvane::VQAWGCompilerException& e) {
    // A failed compilation says why.
    if (std::string_view(e.what()).empty()) __builtin_trap();
  }
  (void)compiler.messageReport();
  return 0;
}
