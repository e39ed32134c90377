// The compiler's JSON options from callers ("sequencer", "samplerate", "filename", "wavepath",
// "waveforms"), for an instrument named by model and options texts: any options text must be
// taken or refused with VQException, never crash.
//
// Input: a byte choosing the instrument, a byte giving the AWG index, then the options text,
// then (after a zero byte, when there is one) the program. A "wavepath" text in the options is
// pointed at this run's own wave folder (three small files), so that inputs never walk or read
// the rest of the file system; every other member stays as the input has it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/facade/wavik_compiler.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDirectory;

// The wave folder of the run.
class WaveFolder : public TempDirectory {
 public:
  WaveFolder() : TempDirectory("fuzz_compiler_options", Place::memory) {
    for (const char* name : {"a.csv", "b.csv", "c.txt"}) std::ofstream(path() / name) << "0.5\n0.25\n-0.125\n1\n";
    // The user folder of the default wave path, empty, so that an input without "wavepath"
    // finds nothing either.
    ::setenv("XDG_DATA_HOME", (path() / "user").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path() / "user").c_str(), 1);
    ::setenv("HOME", (path() / "user").c_str(), 1);
  }
};

struct Instrument {
  const char* type;
  const char* options;
};

constexpr Instrument kInstruments[] = {
    {"DAREV", ""},   {"ZIVID", ""},      {"KORAX4", "ME"},   {"KORAX8", ""},     {"VOVAV", ""},
    {"TRVQA4", "ME\nQC"}, {"TRVSG8", "RTR"}, {"TRVQA2", ""}, {"KEX", ""},  {"", ""},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WaveFolder waves;
  if (size < 2) return 0;
  const Instrument& instrument = kInstruments[data[0] % std::size(kInstruments)];
  const std::uint64_t awgIndex = data[1] % 4;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t end = rest.find('\0');
  std::string options(rest.substr(0, end));
  const std::string program =
      end == std::string_view::npos ? std::string("playWave(\"a\");\n") : std::string(rest.substr(end + 1));

  const auto parsed = nlohmann::json::parse(options, nullptr, false);
  if (parsed.is_object() && parsed.contains("wavepath") && parsed["wavepath"].is_string()) {
    auto pointed = parsed;
    pointed["wavepath"] = waves.path().string();
    options = pointed.dump();
  }
  try {
    const orvane::WavikCompileResult result =
        orvane::compileWavik(program, instrument.type, instrument.options, awgIndex, options);
    if (result.elf.size() % 4 != 0) __builtin_trap();
    const auto report = nlohmann::json::parse(result.json, nullptr, false);
    if (!report.is_object() || !report.contains("messages") || !report.contains("maxelfsize")) __builtin_trap();
  } catch (const orvane::VQException&) {
  }
  return 0;
}
