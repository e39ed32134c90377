#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sequencer {

class ElfWriter;

// Everything a program image says about its program besides the code and the waveforms: where
// it came from, its listing and line table, the nodes it writes, the channel setup, the rate it
// needs, its timing, its waveforms and the build that made it. The compiler facade fills it from
// one compilation.
struct ProgramDescription {
  // The name the image is written under.
  std::string outputName;
  // The source file the program was compiled from; empty for a program given as text.
  std::string sourceFileName;
  std::string sourceText;
  std::string listing;
  // Compress the source text and the listing with zlib.
  bool compressSourceSections = false;
  // Line records: four words per instruction.
  std::vector<std::int32_t> lineNumbers;
  // {node address, access kind} pairs.
  std::vector<std::uint32_t> nodes;
  // {configuration mask, 1 when the planner's channel flag is set}.
  std::vector<std::int32_t> channels;
  // Present when the rate is known and the program refers to the device sample rate.
  std::optional<float> requiredSampleRate;
  // Timing report JSON, or empty.
  std::string timingReport;
  // The wave table's JSON index.
  std::string waveformsJson;
  // The waveform files loaded, in order.
  std::vector<std::string> waveformPaths;
  // This program's own revision, packed in its binary form.
  std::uint32_t compilerRevision = 0;
  std::int32_t deviceCode = 1;
  std::uint32_t minBitstreamRevision = 0;
  // 1 DIO, 2 Tsync, anything else none.
  std::int32_t externalTriggerMode = 0;
  std::set<std::string> requiredOptions;
};

// The descriptive sections of a program image, in the order they are written.
enum class ProgramSection : std::uint8_t {
  Filename,
  Source,
  Listing,
  LineNumbers,
  Nodes,
  Channels,
  RequiredSampleRate,
  Timing,
  Waveforms,
  Arguments,
  VersionJson,
  VersionBin,
};

// A descriptive section as the layout of an image sees it.
struct ProgramSectionKind {
  ProgramSection section;
  // Its name in the image.
  std::string_view name;
  // The bytes of a record of fixed size; 0 for a section whose size the program decides.
  std::uint32_t fixedSize;
  // Whether every image holds it; a section that only some programs need is left out of the others.
  bool always;
};

// Every descriptive section `writeProgramSections` adds, in its order: the one list that the writer
// and the reckoning of what an image holds beside its waveforms (the bound of waveform files) both
// go by, so that a section added here is counted there.
inline constexpr std::array<ProgramSectionKind, 12> kProgramSections = {{
    {ProgramSection::Filename, ".filename", 0, true},
    {ProgramSection::Source, ".c", 0, true},
    {ProgramSection::Listing, ".asm", 0, true},
    {ProgramSection::LineNumbers, ".linenr", 0, true},
    {ProgramSection::Nodes, ".nodes", 0, true},
    // The channel mask and the planner's channel flag: two words.
    {ProgramSection::Channels, ".channels", 8, true},
    // The rate as a 32-bit float, where the program refers to the device's sample rate and it is
    // known.
    {ProgramSection::RequiredSampleRate, ".required_sample_rate", 4, false},
    {ProgramSection::Timing, ".timing", 0, true},
    {ProgramSection::Waveforms, ".waveforms", 0, true},
    {ProgramSection::Arguments, ".arguments", 0, true},
    {ProgramSection::VersionJson, ".version_json", 0, true},
    {ProgramSection::VersionBin, ".version_bin", 16, true},
}};

// The list holds every section once, in the order of the enumeration.
constexpr bool programSectionsInOrder() {
  for (std::size_t i = 0; i < kProgramSections.size(); ++i) {
    if (kProgramSections[i].section != static_cast<ProgramSection>(i)) return false;
  }
  return kProgramSections.size() == static_cast<std::size_t>(ProgramSection::VersionBin) + 1;
}
static_assert(programSectionsInOrder());

// Adds the descriptive data sections of a program image, those of kProgramSections in its order,
// after the waveform segments and the code. What a caller must know: nothing is added when the
// compression fails (VQAWGCompilerException, compiler message 30).
void writeProgramSections(ElfWriter& writer, const ProgramDescription& program);

// One zlib stream (level 9) of `text`; `outputName` names the image in the failure text.
std::vector<std::uint8_t> compressSection(const std::string& text, const std::string& outputName);

// The text of ".arguments" and ".version_json": compact JSON with every value a string.
std::string programArgumentsJson(const ProgramDescription& program);
std::string programVersionJson(const ProgramDescription& program);

// The target tag ".version_bin" records for images of AWG device code `deviceCode`: the
// first four letters of the target's name, little-endian.
std::uint32_t versionTag(std::int32_t deviceCode);

// The record of ".version_bin": four little-endian 32-bit words in the order of the fields.
struct VersionRecord {
  // The program's own revision, packed in its binary form.
  std::uint32_t compilerRevision = 0;
  // `versionTag` of the device code the image was built for.
  std::uint32_t targetTag = 0;
  // The lowest bitstream revision the image runs on; 0 when it asks for none.
  std::uint32_t minBitstreamRevision = 0;
  // 0 in every record written; a loader trusts the bitstream revision only then.
  std::uint32_t reserved = 0;
};

// The record `writeProgramSections` writes for `program`.
VersionRecord versionRecordOf(const ProgramDescription& program);

// The record in the bytes of a ".version_bin" section, read as little-endian words (a remainder
// of fewer than four bytes is ignored); none unless the bytes make exactly four words.
std::optional<VersionRecord> decodeVersionRecord(std::string_view bytes);

}  // namespace orvane::sequencer
