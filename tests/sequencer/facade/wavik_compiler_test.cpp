#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/facade/wavik_compiler.hpp"

using orvane::testing::TempDirectory;
using orvane::testing::ScopedEnvironment;

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The code and text of the VQException compileWavik throws.
struct Failure {
  std::int32_t code = 0;
  std::string text = "(nothing thrown)";
};

Failure failureOf(const std::string& program, const std::string& type, const std::string& options,
                  const std::string& arguments) {
  try {
    compileWavik(program, type, options, 0, arguments);
  } catch (const VQException& e) {
    return {e.code(), e.what()};
  }
  return {};
}

// Compilations from JSON options with a wave folder of three files in a temporary folder.
class WavikCompilerTest : public ::testing::Test {
 protected:
  WavikCompilerTest() {
    for (const char* name : {"a.csv", "b.csv", "c.csv"}) writeFile(waves() / name, "0.5\n0.25\n0.125\n");
  }

  fs::path waves() const { return dir.path() / "waves"; }

  // `arguments` with "wavepath" set to the test's wave folder.
  std::string withWavePath(json::object arguments) const {
    arguments["wavepath"] = waves().string();
    return json::serialize(arguments);
  }

  // The image of `result`, written to a file and read back; binutils must read it silently.
  void readImage(const WavikCompileResult& result, sequencer::ElfReader& reader) {
    const fs::path path = dir.path() / "image.elf";
    writeFile(path, result.elf);
    EXPECT_EQ(commandOutput("readelf -a -W '" + path.string() + "' 2>&1 >/dev/null"), "");
    reader.open(path.string());
  }

  // The ".arguments" section of the image of `result` as JSON.
  json::object arguments(const WavikCompileResult& result) {
    sequencer::ElfReader reader;
    readImage(result, reader);
    return json::parse(reader.section(".arguments").data).as_object();
  }

  TempDirectory dir;
};

TEST_F(WavikCompilerTest, EveryOptionCheckRefusesWithItsTextAndCode801F) {
  struct Case {
    const char* type;
    const char* options;
    std::string arguments;
    const char* text;
  };
  const char* const notObject = "Sequencer keyword arguments must be a valid JSON object.";
  const char* const sequencer = "'sequencer' must be one of 'qa', 'sg', or 'auto'.";
  const std::vector<Case> cases = {
      {"ZIVID", "", "", notObject},
      {"ZIVID", "", "{\"sequencer\": ", notObject},
      {"ZIVID", "", "[1, 2]", notObject},
      {"ZIVID", "", "\"text\"", notObject},
      {"ZIVID", "", "{\"sequencer\": 2}", sequencer},
      {"ZIVID", "", "{\"sequencer\": \"qb\"}", sequencer},
      {"ZIVID", "", "{\"sequencer\": null}", sequencer},
      {"VOVAV", "", "{}", "Unsupported device or sequencer type (VOVAV, sequencer: auto)."},
      {"VOVAV", "", "{\"sequencer\": \"AUTO\"}", "Unsupported device or sequencer type (VOVAV, sequencer: auto)."},
      {"korax", "", "{\"sequencer\": \"sg\"}", "Unsupported device or sequencer type (KORAX, sequencer: SG)."},
      {"KORAX8", "", "{}", "'samplerate' is mandatory for KORAX."},
      {"KORAX8", "", "{\"samplerate\": 2400000000}", "'samplerate' must be a floating point value."},
      {"KORAX4", "", "{\"samplerate\": \"2.4e9\"}", "'samplerate' must be a floating point value."},
      {"KORAX4", "", "{\"samplerate\": null}", "'samplerate' must be a floating point value."},
      {"ZIVID", "", "{\"samplerate\": 2.4e9}", "'samplerate' is relevant for KORAX only."},
      {"DAREV", "", "{\"samplerate\": 1}", "'samplerate' is relevant for KORAX only."},
      {"ZIVID", "", "{\"filename\": 3}", "'filename' must be a valid string."},
      {"ZIVID", "", "{\"filename\": null}", "'filename' must be a valid string."},
      {"ZIVID", "", "{\"wavepath\": false}", "'wavepath' must be a string."},
      {"ZIVID", "", "{\"wavepath\": \"/tmp\", \"waveforms\": [\"a.csv\"]}", "'waveforms' must be a string."},
      {"ZIVID", "", "{\"wavepath\": \"/tmp\", \"waveforms\": \"/etc/a.csv\"}",
       "'waveforms' entries must be relative to the wave directory."},
      {"ZIVID", "", "{\"wavepath\": \"/tmp\", \"waveforms\": \"a.csv;../b.csv\"}",
       "'waveforms' entries must not contain '..'."},
      {"ZIVID", "", "{\"wavepath\": \"/tmp\", \"waveforms\": \"sub/../../b.csv\"}",
       "'waveforms' entries must not contain '..'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.arguments);
    const Failure failure = failureOf("waitWave();", c.type, c.options, c.arguments);
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(failure.code, 0x801F);
  }
}

TEST_F(WavikCompilerTest, FirstFailingCheckInTheirOrderDecides) {
  struct Case {
    const char* type;
    std::string arguments;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"NOSUCHMODEL", "{\"sequencer\": 1, \"samplerate\": \"x\"}", "'sequencer' must be one of 'qa', 'sg', or 'auto'."},
      {"VOVAV", "{\"samplerate\": \"x\", \"filename\": 1}",
       "Unsupported device or sequencer type (VOVAV, sequencer: auto)."},
      {"ZIVID", "{\"waveforms\": 1, \"wavepath\": 1, \"filename\": 1, \"samplerate\": 1.0}",
       "'samplerate' is relevant for KORAX only."},
      {"KORAX8", "{\"waveforms\": 1, \"wavepath\": 1, \"filename\": 1}", "'samplerate' is mandatory for KORAX."},
      {"ZIVID", "{\"waveforms\": 1, \"wavepath\": 1, \"filename\": 1}", "'filename' must be a valid string."},
      {"ZIVID", "{\"waveforms\": 1, \"wavepath\": 1}", "'wavepath' must be a string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.arguments);
    EXPECT_EQ(failureOf("var x = ;", c.type, "", c.arguments).text, c.text);
  }
}

TEST_F(WavikCompilerTest, SequencerTypeIgnoresCaseAndSelectsTheVovavCore) {
  struct Case {
    const char* sequencer;
    std::uint64_t maxElfSize;
    const char* target;
  };
  // The two cores differ in the bitstream revision their images ask for.
  const std::vector<Case> cases = {{"Sg", 2147483648u, "\"bitstream\":\"69072\""},
                                   {"qA", 2147483648u, "\"bitstream\":\"68491\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequencer);
    const WavikCompileResult result =
        compileWavik("wait(10);\n", "vovav", "", 0, withWavePath({{"sequencer", c.sequencer}}));
    EXPECT_EQ(json::parse(result.json).at("maxelfsize").to_number<std::uint64_t>(), c.maxElfSize);
    sequencer::ElfReader reader;
    readImage(result, reader);
    EXPECT_THAT(std::string(reader.section(".version_json").data), HasSubstr(c.target));
  }
}

TEST_F(WavikCompilerTest, KoraxTakesAFloatingPointSampleRateAndOptionMeRaisesTheImageLimit) {
  struct Case {
    const char* type;
    const char* options;
    std::string rate;
    std::uint64_t maxElfSize;
  };
  const std::vector<Case> cases = {
      {"KORAX8", "", "2.4e9", 268435456u},
      {"KORAX8", "ME", "2400000000.0", 2147483648u},
      {"korax4", "pc\nme\n", "1.8E9", 2147483648u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.options);
    const std::string arguments = "{\"samplerate\": " + c.rate + ", \"wavepath\": \"" + waves().string() + "\"}";
    const WavikCompileResult result = compileWavik("waitWave();\n", c.type, c.options, 0, arguments);
    EXPECT_EQ(result.json, "{\"messages\":\"\",\"maxelfsize\":" + std::to_string(c.maxElfSize) + "}");
  }
}

TEST_F(WavikCompilerTest, FilenameGoesIntoTheImageAsLastElementAndDestination) {
  const WavikCompileResult result =
      compileWavik("waitWave();\n", "ZIVID", "", 0, withWavePath({{"filename", "dir/prog.elf"}}));
  sequencer::ElfReader reader;
  readImage(result, reader);
  EXPECT_EQ(reader.section(".filename").data, "prog.elf");
  EXPECT_THAT(std::string(reader.section(".arguments").data), HasSubstr("\"destination\":\"dir\\/prog.elf\""));
  EXPECT_EQ(arguments(result).at("destination").as_string(), "dir/prog.elf");

  const WavikCompileResult unnamed = compileWavik("waitWave();\n", "ZIVID", "", 0, withWavePath({}));
  EXPECT_EQ(arguments(unnamed).at("destination").as_string(), "output");
}

TEST_F(WavikCompilerTest, WaveformsListRegistersExactlyItsEntriesBelowTheWaveFolder) {
  const std::string a = (waves() / "a.csv").string();
  const std::string b = (waves() / "b.csv").string();
  struct Case {
    const char* list;
    json::array registered;
    bool cPlayable;
  };
  const std::vector<Case> cases = {
      {"a.csv;b.csv", {a, b}, false},
      {"a.csv;b.csv;", {a, b, waves().string()}, true},
      {"", {waves().string()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string options = withWavePath({{"waveforms", c.list}});
    const WavikCompileResult result = compileWavik("playWave(\"a\");\nplayWave(\"b\");\n", "DAREV", "", 0, options);
    EXPECT_EQ(arguments(result).at("waves").as_array(), c.registered);
    const Failure failure = failureOf("playWave(\"c\");\n", "DAREV", "", options);
    if (c.cPlayable) {
      EXPECT_EQ(failure.text, "(nothing thrown)");
    } else {
      EXPECT_EQ(failure.text, "Compilation failed: Compiler Error (line: 1): waveform 'c' does not exist\n");
      EXPECT_EQ(failure.code, 0x8000);
    }
  }
}

TEST_F(WavikCompilerTest, ImageIsPaddedWithZerosToAMultipleOfFour) {
  for (const char* name : {"a", "ab", "abc", "abcd", "abcde"}) {
    SCOPED_TRACE(name);
    const WavikCompileResult result = compileWavik("waitWave();\n", "DAREV", "", 0, withWavePath({{"filename", name}}));
    EXPECT_EQ(result.elf.size() % 4, 0u);
    sequencer::ElfReader reader;
    readImage(result, reader);
    EXPECT_EQ(reader.section(".filename").data, name);
  }
}

TEST_F(WavikCompilerTest, WarningsAndErrorsReachTheCallerWithTheirLines) {
  const WavikCompileResult warned = compileWavik("waitWave();\ngetTrigger(1);\n", "ZIVID", "", 0, withWavePath({}));
  EXPECT_EQ(json::parse(warned.json).at("messages").as_string(),
            "Warning (line: 2): function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'\n");

  const Failure failure = failureOf("waitWave();\n\nvar x = ;\n", "ZIVID", "", withWavePath({}));
  EXPECT_THAT(failure.text, StartsWith("Compilation failed: Compiler Error (line: 3): "));
  EXPECT_EQ(failure.code, 0x8000);
}

// The default wave folder lies in the user's folders, all pointed into the test's folder.
TEST_F(WavikCompilerTest, DefaultWaveFolderIsTheUserFoldersProductPath) {
  ScopedEnvironment home("HOME", (dir.path() / "home").string());
  ScopedEnvironment data("XDG_DATA_HOME", (dir.path() / "data").string());
  ScopedEnvironment config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", (dir.path() / "documents").string());
  const fs::path folder = makeProductPath(VqFolder::vqFolder(VqFolder::userData), "WebServer") / "awg" / "waves";
  ASSERT_THAT(folder.string(), StartsWith(dir.path().string()));

  ::testing::internal::CaptureStderr();
  const WavikCompileResult result = compileWavik("waitWave();\n", "ZIVID", "", 0, "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: waveform '" + folder.string() + "' does not exist\n");
  EXPECT_EQ(result.json, "{\"messages\":\"\",\"maxelfsize\":268435456}");
  EXPECT_EQ(arguments(result).at("waves").as_array(), json::array{folder.string()});

  writeFile(folder / "sub" / "w.csv", "0.5\n0.25\n");
  EXPECT_EQ(failureOf("playWave(\"w\");\n", "ZIVID", "", "{}").text, "(nothing thrown)");
}

}  // namespace
}  // namespace orvane::testing
