#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_compiler_impl.hpp"
#include "sequencer/facade/awg_device_props.hpp"

using orvane::testing::TempDirectory;

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::orvane::testing::commandOutput;
using ::orvane::testing::thrownMessage;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNotDone = "(nothing thrown)";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The configuration the JSON compilation fills for a device code.
AWGCompilerConfig configFor(std::int32_t code) { return compilerConfigFor(awgDevicePropsOfCode(code)); }

// The last line of a report (every line ends in a line break).
std::string lastLine(const std::string& report) {
  if (report.empty() || report.back() != '\n') return "(not a report: " + report + ")";
  const std::string body = report.substr(0, report.size() - 1);
  return body.substr(body.rfind('\n') + 1);  // npos + 1 is 0: a single line
}

// `count` statements of one instruction word each.
std::string oneWordStatements(std::size_t count) {
  std::string program;
  for (std::size_t i = 0; i < count; ++i) program += "waitWave();\n";
  return program;
}

// Answers what the test sets.
class SwitchableCancel : public CancelCallback {
 public:
  bool cancelled() override {
    ++asked;
    return cancel;
  }
  std::atomic<bool> cancel{false};
  std::atomic<int> asked{0};
};

// One compilation for a device code, in a temporary folder that holds its wave files and images.
class AwgCompilerTest : public ::testing::Test {
 protected:
  // The text of the compiler failure of compiling `program` after registering `waves`, or
  // "(nothing thrown)".
  std::string compile(AWGCompiler& compiler, const std::string& program, const std::vector<std::string>& waves = {}) {
    return thrownMessage<VQAWGCompilerException>([&] {
      if (!waves.empty()) compiler.loadWaveformFile(waves);
      compiler.compileString(program);
    });
  }

  // The message report of a compilation of `program` with `waves` for `config`.
  std::string report(const std::string& program, const std::vector<std::string>& waves,
                     const std::string& expectedFailure = kNotDone) {
    AWGCompiler compiler(config);
    EXPECT_EQ(compile(compiler, program, waves), expectedFailure);
    return compiler.messageReport();
  }

  // Writes the image of `compiler` to `name` in the folder, checks that binutils read it without
  // complaint, and returns its path.
  fs::path writeImage(AWGCompiler& compiler, const std::string& name = "prog.elf") {
    const fs::path path = dir.path() / name;
    compiler.writeElf(path.string());
    EXPECT_EQ(commandOutput("readelf -a -W '" + path.string() + "' 2>&1 >/dev/null"), "");
    return path;
  }

  // The names in the folder other than those in `keep` (what a failed write left behind).
  std::vector<std::string> strayFiles(const fs::path& folder, const std::vector<std::string>& keep) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) stray.push_back(name);
    }
    return stray;
  }

  TempDirectory dir;
  AWGCompilerConfig config = configFor(1);
};

TEST_F(AwgCompilerTest, UnknownDeviceCodeIsRefusedAtCreation) {
  config.deviceCode = 3;
  EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { AWGCompiler compiler(config); }),
            "Instantiated compiler for unsupported device type");
}

TEST_F(AwgCompilerTest, FolderWalkRegistersEveryDepthButNotTheParseCacheFolder) {
  const fs::path waves = dir.path() / "waves";
  writeFile(waves / "top.csv", "0.5\n0.25\n");
  writeFile(waves / "sub" / "deep" / "inner.csv", "0.5\n0.25\n0.125\n");
  writeFile(waves / ".cache" / "cached.csv", "0.5\n");
  writeFile(waves / ".cache" / "nested" / "below.csv", "0.5\n");
  // Another spelling of the cache folder: it is compared as a file-system object.
  config.parseCacheFolder = waves / "sub" / ".." / ".cache";
  struct Case {
    const char* program;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"playWave(\"top\");", kNotDone},
      {"playWave(\"inner\");", kNotDone},
      {"playWave(\"below\");", kNotDone},
      {"playWave(\"cached\");", "Compiler error while evaluating sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string messages = report(c.program, {waves.string()}, c.failure);
    if (std::string(c.failure) != kNotDone) {
      EXPECT_THAT(messages, HasSubstr("waveform 'cached' does not exist"));
    }
  }
}

TEST_F(AwgCompilerTest, RawFilesHoldOneSampleForEveryTwoBytes) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* size;
  };
  const std::vector<Case> cases = {
      {"five.bin", "\x01\x02\x03\x04\x05", "size 2 "},
      {"empty.bin", "", "size 0 "},
      {"odd.wave", "\x07", "size 0 "},
      {"four.wave", std::string("\x00\x40\xff\x3f", 4), "size 2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(dir.path() / c.file, c.bytes);
    const std::string stem = fs::path(c.file).stem().string();
    EXPECT_THAT(report("playWave(\"" + stem + "\");", {(dir.path() / c.file).string()}),
                HasSubstr("waveform '" + stem + "' " + c.size));
  }
}

TEST_F(AwgCompilerTest, WaveformNameIsTheStemAndExtensionsAreCaseSensitive) {
  writeFile(dir.path() / "a.b.csv", "0.5\n0.25\n0.125\n");
  writeFile(dir.path() / "t.txt", "0.5\n");
  writeFile(dir.path() / "WAVE.CSV", "0.5\n");
  writeFile(dir.path() / "notes.md", "0.5\n");
  writeFile(dir.path() / "plain", "0.5\n");
  struct Case {
    const char* name;
    bool registered;
  };
  const std::vector<Case> cases = {
      {"a.b", true}, {"t", true}, {"WAVE", false}, {"notes", false}, {"plain", false}, {"a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string messages = report(std::string("playWave(\"") + c.name + "\");", {dir.path().string()},
                                        c.registered ? kNotDone : "Compiler error while evaluating sequence");
    EXPECT_EQ(messages.find(std::string("waveform '") + c.name + "' does not exist") == std::string::npos,
              c.registered);
  }
}

TEST_F(AwgCompilerTest, TwoFilesOfOneStemAreBothRegisteredAndTheFirstKeepsTheName) {
  const std::string csv = (dir.path() / "w.csv").string();
  const std::string bin = (dir.path() / "w.bin").string();
  writeFile(csv, "0.5\n0.25\n0.125\n");
  writeFile(bin, "\x01\x02\x03\x04");
  struct Case {
    std::vector<std::string> order;
    std::string used;
    const char* size;
  };
  const std::vector<Case> cases = {{{csv, bin}, csv, "size 3 "}, {{bin, csv}, bin, "size 2 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    const std::string messages = report("playWave(\"w\");", c.order);
    EXPECT_THAT(messages, HasSubstr("Warning (line: 1): wave w is not unique, " + c.used + " used\n"));
    EXPECT_THAT(messages, HasSubstr("waveform 'w' " + std::string(c.size)));
  }
}

TEST_F(AwgCompilerTest, FifoPlayModeMustMatchTheDevice) {
  struct Case {
    std::int32_t code;
    bool fifoMode;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {1, true, "FIFO play mode is not supported on device type 'DAREV'"},
      {16, true, "FIFO play mode is not supported on device type 'TRVSG'"},
      {2, false, "FIFO play mode is required on device type 'KORAX'"},
      {2, true, kNotDone},
      {1, false, kNotDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    config = configFor(c.code);
    config.fifoMode = c.fifoMode;
    config.sampleRate = 2.4e9;
    AWGCompiler compiler(config);
    EXPECT_EQ(compile(compiler, "waitWave();"), c.failure);
    EXPECT_EQ(compiler.messageReport(), "");
  }
}

TEST_F(AwgCompilerTest, ProgramOfExactlyTheInstructionMemoryPassesAndOneWordMoreFails) {
  // The program's words beyond the statements, found by compiling: one and two statements must
  // differ by one word.
  auto words = [&](std::size_t statements) {
    AWGCompiler compiler(config);
    EXPECT_EQ(compile(compiler, oneWordStatements(statements)), kNotDone);
    ElfReader reader;
    reader.open(writeImage(compiler).string());
    return reader.section(".text").data.size() / 4;
  };
  const std::size_t one = words(1);
  ASSERT_EQ(words(2), one + 1);
  const std::size_t fitting = 1024 - (one - 1);
  EXPECT_EQ(words(fitting), 1024u);

  AWGCompiler compiler(config);
  EXPECT_EQ(compile(compiler, oneWordStatements(fitting + 1)), "Compiler error while generating assembly");
  EXPECT_EQ(lastLine(compiler.messageReport()),
            "Compiler Error: program is too large to fit into memory - has 1025 instructions, maximum is 1024");
}

// Programs cannot reach the wave table's limit through the facade (the index assignment refuses
// them first), so the waveforms to load are put into the table directly.
TEST_F(AwgCompilerTest, WaveTableLimitCountsWaveformsToLoadWithSamples) {
  struct Case {
    std::size_t withSamples;
    std::size_t empty;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {16000, 5, kNotDone},
      {16001, 0, "Compiler error while generating assembly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.withSamples);
    AWGCompilerImpl compilation(config);
    for (std::size_t i = 0; i < c.withSamples + c.empty; ++i) {
      const Signal signal(std::vector<double>(i < c.withSamples ? 16 : 0, 0.5), 1);
      const std::string name = "w" + std::to_string(i);
      compilation.wavetable->addLoadedFileWaveform(name, signal, name + ".bin", WaveformKind::RawFile)
          ->markedForLoad = true;
    }
    EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compilation.compileString("waitWave();"); }), c.failure);
    if (std::string(c.failure) == kNotDone) continue;
    EXPECT_EQ(lastLine(compilation.messageReport()),
              "Compiler Error: number of waveforms in wavetable is too large - has 16001 waveforms, maximum is 16000");
  }
}

TEST_F(AwgCompilerTest, WarningsReportWithTheirLine) {
  EXPECT_EQ(report("\n\n\n\n\n\ngetTrigger(1);\n", {}),
            "Warning (line: 7): function 'getTrigger' is deprecated, please use 'getDigTrigger' or "
            "'getAnaTrigger'\n");
  EXPECT_EQ(report("waitWave();\n", {}), "");
}

TEST_F(AwgCompilerTest, ImageReadsBackAndEveryWriteGivesTheSameBytes) {
  writeFile(dir.path() / "waves" / "w.csv", "0.5\n0.25\n-0.5\n");
  AWGCompiler compiler(config);
  ASSERT_EQ(compile(compiler, "playWave(\"w\");\n", {(dir.path() / "waves").string()}), kNotDone);
  const fs::path path = writeImage(compiler);
  std::ostringstream stream;
  compiler.writeElf(stream, path.string());
  EXPECT_EQ(stream.str(), slurp(path));
  EXPECT_EQ(slurp(writeImage(compiler)), stream.str());

  ElfReader reader;
  reader.open(path.string());
  EXPECT_EQ(reader.section(".filename").data, "prog.elf");
  EXPECT_EQ(reader.section(".c").data, "playWave(\"w\");\n");
  EXPECT_THAT(std::string(reader.section(".waveforms").data), HasSubstr("\"name\":\"w\""));
  EXPECT_THAT(std::string(reader.section(".arguments").data), HasSubstr("\"waves\":["));
  EXPECT_FALSE(reader.section(".text").data.empty());
  EXPECT_EQ(strayFiles(dir.path(), {"prog.elf", "waves"}), std::vector<std::string>{});
}

TEST_F(AwgCompilerTest, FailedOrMissingCompilationWritesNothingAndKeepsTheFileThere) {
  struct Case {
    const char* name;
    const char* program;  // null: no compilation at all
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"no compilation", nullptr, kNotDone},
      {"syntax error", "var x = ;\n", "Syntax error while parsing sequence"},
      {"program too large", nullptr, "Compiler error while generating assembly"},
      {"empty program", "", kNotDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "kept.elf";
    writeFile(path, "the image of an earlier compilation");
    AWGCompiler compiler(config);
    if (c.program) {
      EXPECT_EQ(compile(compiler, c.program), c.failure);
    } else if (std::string(c.failure) != kNotDone) {
      EXPECT_EQ(compile(compiler, oneWordStatements(1100)), c.failure);
    }
    EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.writeElf(path.string()); }),
              "nothing to write, empty input");
    std::ostringstream stream;
    EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.writeElf(stream, "x.elf"); }),
              "nothing to write, empty input");
    EXPECT_EQ(stream.str(), "");
    EXPECT_EQ(slurp(path), "the image of an earlier compilation");
    EXPECT_EQ(strayFiles(dir.path(), {"kept.elf"}), std::vector<std::string>{});
  }
}

TEST_F(AwgCompilerTest, UnwritableOutputPathFailsWith144AndLeavesNoTemporaryFile) {
  AWGCompiler compiler(config);
  ASSERT_EQ(compile(compiler, "waitWave();\n"), kNotDone);
  fs::create_directories(dir.path() / "taken");
  writeFile(dir.path() / "taken" / "inside", "x");
  const std::vector<fs::path> paths = {dir.path() / "missing" / "prog.elf", dir.path() / "taken"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.writeElf(path.string()); }),
              "Could not write to file '" + path.string() + "': invalid path or filename");
    EXPECT_EQ(strayFiles(dir.path(), {"taken"}), std::vector<std::string>{});
  }
  EXPECT_EQ(slurp(dir.path() / "taken" / "inside"), "x");

  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.writeElf(failed, "out.elf"); }),
            "Could not write to file 'out.elf': invalid path or filename");
}

TEST_F(AwgCompilerTest, MissingWavePathOnlyWarnsOnStandardError) {
  writeFile(dir.path() / "w.csv", "0.5\n");
  const std::string missing = (dir.path() / "nowhere").string();
  AWGCompiler compiler(config);
  ::testing::internal::CaptureStderr();
  compiler.loadWaveformFile({missing, (dir.path() / "w.csv").string()});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: waveform '" + missing + "' does not exist\n");
  EXPECT_EQ(compile(compiler, "playWave(\"w\");"), kNotDone);
}

TEST_F(AwgCompilerTest, SymbolicLinkLoopsInAWaveFolderEndTheWalk) {
  const fs::path waves = dir.path() / "waves";
  writeFile(waves / "a.csv", "0.5\n");
  writeFile(waves / "sub" / "b.csv", "0.25\n");
  fs::create_directory_symlink("..", waves / "sub" / "up");
  fs::create_directory_symlink(waves, waves / "sub" / "again");
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(report("playWave(\"a\");\nplayWave(\"b\");\n", {waves.string()}), Not(HasSubstr("does not exist")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A link to itself cannot be looked at: the walk of that folder ends with a warning.
  const fs::path looping = dir.path() / "looping";
  fs::create_directories(looping);
  fs::create_symlink("self", looping / "self");
  AWGCompiler compiler(config);
  ::testing::internal::CaptureStderr();
  compiler.loadWaveformFile({looping.string()});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: no such file or directory: '" + looping.string() + "'\n");
}

TEST_F(AwgCompilerTest, DanglingLinkInAWaveFolderIsSkippedAndTheWalkGoesOn) {
  const fs::path waves = dir.path() / "waves";
  writeFile(waves / "a.csv", "0.5\n");
  writeFile(waves / "sub" / "b.csv", "0.25\n");
  for (const char* name : {"gone.csv", "zz.csv", "00.bin"}) {
    fs::create_symlink(dir.path() / "removed.csv", waves / name);
  }
  fs::create_symlink(dir.path() / "removed", waves / "sub" / "gone-folder");
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(report("playWave(\"a\");\nplayWave(\"b\");\n", {waves.string()}), Not(HasSubstr("does not exist")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AwgCompilerTest, CancelCallbackAnsweringTrueStopsTheRegistration) {
  writeFile(dir.path() / "w.csv", "0.5\n");
  auto cancel = std::make_shared<SwitchableCancel>();
  AWGCompiler compiler(config);
  compiler.setCancelCallback(cancel);
  cancel->cancel = true;
  compiler.loadWaveformFile({(dir.path() / "w.csv").string()});
  EXPECT_GT(cancel->asked, 0);
  cancel->cancel = false;
  EXPECT_EQ(compile(compiler, "playWave(\"w\");"), "Compiler error while evaluating sequence");
  EXPECT_THAT(compiler.messageReport(), HasSubstr("waveform 'w' does not exist"));

  // Asked again with the answer false, the same file registers.
  AWGCompiler second(config);
  second.setCancelCallback(cancel);
  EXPECT_EQ(compile(second, "playWave(\"w\");", {(dir.path() / "w.csv").string()}), kNotDone);
}

TEST_F(AwgCompilerTest, CompileFileReadsTheProgramOrNamesTheMissingPath) {
  const fs::path missing = dir.path() / "missing.wvk";
  AWGCompiler compiler(config);
  EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.compileFile(missing.string()); }),
            "Input file '" + missing.string() + "' does not exist");

  const fs::path source = dir.path() / "prog.wvk";
  writeFile(source, "waitWave();\n");
  AWGCompiler fromFile(config);
  fromFile.compileFile(source.string());
  ElfReader reader;
  reader.open(writeImage(fromFile).string());
  EXPECT_EQ(reader.section(".c").data, "waitWave();\n");
}

TEST_F(AwgCompilerTest, SixteenBitSampleFilesOnlyLogAWarning) {
  writeFile(dir.path() / "k.bin16", "\x01\x02");
  writeFile(dir.path() / "l.wave16", "\x01\x02");
  ::orvane::testing::LogCapture log;
  AWGCompiler compiler(config);
  compiler.loadWaveformFile({dir.path().string()});
  EXPECT_EQ(log.count(logging::Severity::warning,
                      "Attempting to load waveform file in KORAX sample format. Not yet implemented!"),
            2u);
  EXPECT_EQ(compile(compiler, "playWave(\"k\");"), "Compiler error while evaluating sequence");
}

}  // namespace
}  // namespace orvane::sequencer::testing
