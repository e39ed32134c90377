#include "sequencer/elf/program_sections.hpp"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "foundation/exceptions.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/elf/section_json.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {
namespace {

constexpr std::size_t kCompressStep = 32768;

std::uint32_t sizeOf(std::size_t size, const std::string& name) {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("section " + name + " is too large for a program image");
  }
  return static_cast<std::uint32_t>(size);
}

void addBytes(ElfWriter& writer, const std::string& name, const void* data, std::size_t size) {
  writer.addSection(name, data, sizeOf(size, name));
}

void addText(ElfWriter& writer, const std::string& name, const std::string& text) {
  addBytes(writer, name, text.data(), text.size());
}

// Little-endian words, whatever the host.
template <class Word>
std::vector<std::uint8_t> wordBytes(const std::vector<Word>& words) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (const Word word : words) {
    const auto value = static_cast<std::uint32_t>(word);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

template <class Word>
void addWords(ElfWriter& writer, const std::string& name, const std::vector<Word>& words) {
  const auto bytes = wordBytes(words);
  addBytes(writer, name, bytes.data(), bytes.size());
}

// The target of ".version_json"; its first four letters are the tag of ".version_bin".
const char* targetName(std::int32_t deviceCode) {
  if (deviceCode == 2) return "pelmar";
  if (deviceCode == 8 || deviceCode == 16 || deviceCode == 32) return "tavrish";
  return "ostrand";
}

// The leaf of the output name taken as a path; a name ending in a separator gives ".".
std::string leafName(const std::string& outputName) {
  if (!outputName.empty() && outputName.back() == '/') return ".";
  return std::filesystem::path(outputName).filename().string();
}

}  // namespace

std::vector<std::uint8_t> compressSection(const std::string& text, const std::string& outputName) {
  const auto fail = [&] { return VQAWGCompilerException(formatCompilerMessage(30, outputName)); };
  if (text.size() > std::numeric_limits<uInt>::max()) throw fail();
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw fail();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::vector<std::uint8_t> out;
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t used = out.size();
    out.resize(used + kCompressStep);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(kCompressStep);
    status = deflate(&stream, Z_FINISH);
    out.resize(used + kCompressStep - stream.avail_out);
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw fail();
  return out;
}

std::string programArgumentsJson(const ProgramDescription& program) {
  SectionJson json;
  json.member("destination", program.outputName);
  if (!program.sourceFileName.empty()) json.member("source", program.sourceFileName);
  json.stringList("waves", program.waveformPaths);
  return json.finish();
}

std::string programVersionJson(const ProgramDescription& program) {
  SectionJson json;
  json.member("compiler", std::to_string(program.compilerRevision));
  json.member("target", targetName(program.deviceCode));
  json.member("bitstream", std::to_string(program.minBitstreamRevision));
  if (program.externalTriggerMode == 1) json.member("external_triggering", "dio");
  if (program.externalTriggerMode == 2) json.member("external_triggering", "tsync");
  if (!program.requiredOptions.empty()) {
    json.stringList("required_options", {program.requiredOptions.begin(), program.requiredOptions.end()});
  }
  return json.finish();
}

void writeProgramSections(ElfWriter& writer, const ProgramDescription& program) {
  // Both texts are compressed before anything is added, so a failure adds nothing.
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> listing;
  if (program.compressSourceSections) {
    source = compressSection(program.sourceText, program.outputName);
    listing = compressSection(program.listing, program.outputName);
  } else {
    source.assign(program.sourceText.begin(), program.sourceText.end());
    listing.assign(program.listing.begin(), program.listing.end());
  }
  const std::string arguments = programArgumentsJson(program);
  const std::string version = programVersionJson(program);

  for (const ProgramSectionKind& kind : kProgramSections) {
    const std::string name(kind.name);
    switch (kind.section) {
      case ProgramSection::Filename:
        addText(writer, name, leafName(program.outputName));
        break;
      case ProgramSection::Source:
        addBytes(writer, name, source.data(), source.size());
        break;
      case ProgramSection::Listing:
        addBytes(writer, name, listing.data(), listing.size());
        break;
      case ProgramSection::LineNumbers:
        addWords(writer, name, program.lineNumbers);
        break;
      case ProgramSection::Nodes:
        addWords(writer, name, program.nodes);
        break;
      case ProgramSection::Channels:
        addWords(writer, name, program.channels);
        break;
      case ProgramSection::RequiredSampleRate:
        if (program.requiredSampleRate) {
          std::uint32_t bits = 0;
          std::memcpy(&bits, &*program.requiredSampleRate, sizeof bits);
          addWords(writer, name, std::vector<std::uint32_t>{bits});
        }
        break;
      case ProgramSection::Timing:
        addText(writer, name, program.timingReport);
        break;
      case ProgramSection::Waveforms:
        addText(writer, name, program.waveformsJson);
        break;
      case ProgramSection::Arguments:
        addText(writer, name, arguments);
        break;
      case ProgramSection::VersionJson:
        addText(writer, name, version);
        break;
      case ProgramSection::VersionBin: {
        const VersionRecord record = versionRecordOf(program);
        addWords(writer, name,
                 std::vector<std::uint32_t>{record.compilerRevision, record.targetTag, record.minBitstreamRevision,
                                            record.reserved});
        break;
      }
    }
  }
}

std::uint32_t versionTag(std::int32_t deviceCode) {
  std::uint32_t tag = 0;
  const char* chars = targetName(deviceCode);
  for (int i = 0; i < 4; ++i) tag |= static_cast<std::uint32_t>(static_cast<unsigned char>(chars[i])) << (8 * i);
  return tag;
}

VersionRecord versionRecordOf(const ProgramDescription& program) {
  return {program.compilerRevision, versionTag(program.deviceCode), program.minBitstreamRevision, 0};
}

std::optional<VersionRecord> decodeVersionRecord(std::string_view bytes) {
  if (bytes.size() / 4 != 4) return std::nullopt;
  const auto word = [&](std::size_t index) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * index + k])) << (8 * k);
    }
    return value;
  };
  return VersionRecord{word(0), word(1), word(2), word(3)};
}

}  // namespace orvane::sequencer
