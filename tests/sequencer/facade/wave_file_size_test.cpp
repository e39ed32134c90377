// Raw word files are read when they are registered, at nine bytes of memory per sample: one whose
// size tells that it can never fit the device is not read. A program that uses it is refused
// with the file's name, its samples and the bound; one that does not compiles as if it were read.
// A text file is refused the same way once its layout is known, before its samples are made.
// Running out of memory while a file is read, or anywhere in a compilation, is a compiler error
// in the report, not an exception that escapes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "bounded_memory.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::orvane::testing::TempDirectory;
using ::orvane::testing::thrownMessage;

// The outcome of registering the waves folder and compiling `program`: the failure of the first
// step that failed (empty when none did), the report and the image.
struct Outcome {
  std::string failure;
  std::string report;
  std::string image;
};

// For a death test's child, whose output shows when it fails.
const Outcome& shown(const Outcome& outcome) {
  std::cerr << "failure: " << outcome.failure << "\nreport:\n" << outcome.report;
  return outcome;
}

class WaveFileSize : public ::testing::Test {
 protected:
  WaveFileSize() { fs::create_directory(waves); }

  // A file of `bytes` zero bytes that takes no room until written.
  std::string sparseFile(const std::string& name, std::uint64_t bytes) {
    const fs::path path = waves / name;
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, bytes);
    return path.string();
  }

  // `maxImageSize` (0: the device's own) stands in for the largest image the device takes;
  // `sampleRate` is the rate the device runs at (not a number: not known).
  Outcome compile(std::int32_t code, const std::string& program, std::uint64_t maxImageSize = 0,
                  double sampleRate = std::nan("")) {
    AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(code));
    if (maxImageSize != 0) config.maxElfSize = maxImageSize;
    if (!std::isnan(sampleRate)) config.sampleRate = sampleRate;
    AWGCompiler compiler(config);
    Outcome outcome;
    std::ostringstream image;
    for (const auto& step : {std::function<void()>([&] { compiler.loadWaveformFile({waves.string()}); }),
                             std::function<void()>([&] { compiler.compileString(program); }),
                             std::function<void()>([&] { compiler.writeElf(image, "prog"); })}) {
      outcome.failure = thrownMessage<VQAWGCompilerException>(step);
      if (outcome.failure != "(nothing thrown)") break;
      outcome.failure.clear();
    }
    outcome.report = compiler.messageReport();
    outcome.image = image.str();
    return outcome;
  }

  // Reads the text file at `path` for device code `code` in a child whose memory may grow by
  // `maxGrowth` bytes, and expects its refusal to be `refusal` (empty: it reads) and, when it
  // reads, `check` to accept the signal (none: any signal).
  static void expectReadWithin(std::uint64_t maxGrowth, const std::string& path, std::int32_t code,
                               const std::string& refusal, const std::function<bool(const Signal&)>& check) {
    const DeviceConstants constants = getDeviceConstants(static_cast<std::uint32_t>(code));
    EXPECT_EXIT(exitWithinMemory(
                    [&] {
                      Waveform w("t", WaveformKind::TextFile, &constants);
                      w.file = std::make_shared<Waveform::File>();
                      w.file->path = path;
                      std::string refused;
                      try {
                        readCsvWaveform(w, code);
                      } catch (const CsvException& e) {
                        refused = e.what();
                      }
                      std::cerr << "refusal: " << refused << "\n";
                      return refused == refusal && (!refused.empty() || !check || check(w.signal));
                    },
                    maxGrowth),
                ::testing::ExitedWithCode(0), "");
  }

  TempDirectory dir;
  fs::path waves = dir.path() / "waves";
};

// Codes 16 and 32 hold 196608 samples. Images of 2^28 bytes (codes 1, 2 and 4, code 2 without its
// memory extension) hold 2^27 samples less what the smallest image takes beside them: its file
// header, two program headers and section-name table, padded to the alignment the samples keep in
// the file (a page on codes 1 and 4, 256 bytes on code 2, whose FIFO allocation aligns them to 64);
// 24 bytes of fixed records, a page for what the program decides and 15 section headers behind
// them; the samples end at the code's alignment of 64 bytes. Code 1: (2^28 - 4096 - 4720) rounded
// down to 64, halved: 134213312. Code 2: (2^28 - 256 - 4720) rounded down to 64, halved: 134215232.
TEST_F(WaveFileSize, AFileThatCanNeverFitIsRefusedWhenPlayedAndNeverRead) {
  struct Case {
    std::int32_t code;
    const char* name;
    std::uint64_t bytes;
    std::int32_t message;  // 0: plays
    std::uint64_t largest;
  };
  const Case cases[] = {
      {16, "fits.bin", 393216, 0, 0},
      {16, "over.wave", 393218, 249, 196608},
      {16, "large.bin", 400000000, 249, 196608},
      {32, "large.bin", 400000000, 249, 196608},
      {2, "large.bin", 268435458, 248, 134215232},
      {1, "exact.bin", 268435456, 248, 134213312},
      {4, "exact.bin", 268435456, 248, 134213312},
      {2, "exact.bin", 268435456, 248, 134215232},
      {1, "edge.bin", 268431362, 248, 134213312},
      // The largest each named once, which no image could hold beside its program.
      {1, "named.bin", 268431360, 248, 134213312},
      {2, "named.bin", 268435372, 248, 134215232},
      // A sample more than the bound.
      {1, "over.bin", 268426626, 248, 134213312},
      {4, "over.bin", 268426626, 248, 134213312},
      {2, "over.bin", 268430466, 248, 134215232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " for device code " + std::to_string(c.code));
    const std::string path = sparseFile(c.name, c.bytes);
    const std::string stem = fs::path(c.name).stem().string();
    EXPECT_EXIT(exitWithinMemory([&] {
                  const Outcome played = shown(compile(c.code, "playWave(\"" + stem + "\");\n"));
                  if (c.message == 0) return played.failure.empty() && !played.image.empty();
                  const Outcome joined = shown(compile(c.code, "wave w = join(\"" + stem + "\", ones(32));\n"));
                  const std::string refusal =
                      "Compiler Error (line: 1): " + formatCompilerMessage(c.message, path, c.bytes / 2, c.largest);
                  return played.failure == "Compiler error while evaluating sequence" &&
                         played.report == refusal + "\n" && joined.report.starts_with(refusal + "\n");
                }),
                ::testing::ExitedWithCode(0), "");
    fs::remove(path);
  }
}

// The largest file that the refusal names is one a program that plays it compiles with, into an
// image the device takes; a sample more is refused. Smaller images stand in for the devices' own,
// whose largest files would take gigabytes to compile here: the bound is the same sum of the
// image's layout for any size (the refusals above pin it at the devices' own sizes). Raw words and
// text tables of one and of two channels, whose bound counts frames of both.
TEST_F(WaveFileSize, TheLargestFileTheRefusalNamesCompilesAndASampleMoreIsRefused) {
  struct Kind {
    const char* name;
    const char* file;
    // Writes a file of `frames` frames.
    std::function<void(std::uint64_t frames)> write;
  };
  const auto lines = [&](const char* file, const std::string& line) {
    return [this, file, line](std::uint64_t frames) {
      std::ofstream out(waves / file, std::ios::binary | std::ios::trunc);
      std::string block;
      for (int i = 0; i < 1024; ++i) block += line;
      for (std::uint64_t i = 0; i < frames / 1024; ++i) out << block;
      for (std::uint64_t i = 0; i < frames % 1024; ++i) out << line;
    };
  };
  const Kind kinds[] = {
      {"raw words", "w.bin", [&](std::uint64_t frames) { sparseFile("w.bin", 2 * frames); }},
      {"a text table", "w.csv", lines("w.csv", "4\n")},
      {"a text table of two channels", "w.csv", lines("w.csv", "4,8\n")},
  };
  const std::string program = "playWave(\"w\");\n";
  for (const Kind& kind : kinds) {
    const std::string path = (waves / kind.file).string();
    for (const std::int32_t code : {1, 2, 4}) {
      for (const std::uint64_t maxImage : {std::uint64_t{1} << 20, std::uint64_t{3} * (1 << 20) + 1000}) {
        SCOPED_TRACE(std::string(kind.name) + " for device code " + std::to_string(code) + ", images of " +
                     std::to_string(maxImage) + " bytes");
        // A file of as many frames as the image has bytes names the largest.
        kind.write(maxImage);
        const Outcome tooLarge = compile(code, program, maxImage);
        const std::string named = "maximum is ";
        const auto at = tooLarge.report.find(named);
        ASSERT_NE(at, std::string::npos) << tooLarge.report;
        const std::uint64_t largest = std::stoull(tooLarge.report.substr(at + named.size()));

        kind.write(largest);
        const Outcome fits = compile(code, program, maxImage);
        EXPECT_EQ(fits.failure, "") << fits.report;
        EXPECT_LE(fits.image.size(), maxImage);
        // The bound keeps a page for the program's own sections, and no more.
        EXPECT_GT(fits.image.size() + 2 * 4096, maxImage);

        kind.write(largest + 1);
        const Outcome over = compile(code, program, maxImage);
        EXPECT_EQ(over.failure, "Compiler error while evaluating sequence");
        EXPECT_EQ(over.report,
                  "Compiler Error (line: 1): " + formatCompilerMessage(248, path, largest + 1, largest) + "\n");
        fs::remove(path);
      }
    }
  }
}

// The largest file that the refusal names compiles beside a program that makes the image hold the
// sections only some programs need as well (here the device's sample rate, which a program that
// refers to it records), which the page kept for what the program decides holds; a sample more is
// still refused. Raw words on codes 1, 2 and 4, with images of 1 MiB standing in for theirs.
TEST_F(WaveFileSize, TheLargestFileCompilesBesideEverySectionAProgramMayAdd) {
  constexpr std::uint64_t kMaxImage = std::uint64_t{1} << 20;
  const std::string program = "const rate = DEVICE_SAMPLE_RATE;\nplayWave(\"w\");\n";
  const std::string path = (waves / "w.bin").string();
  for (const std::int32_t code : {1, 2, 4}) {
    SCOPED_TRACE("device code " + std::to_string(code));
    // A file of as many samples as the image has bytes names the largest.
    sparseFile("w.bin", 2 * kMaxImage);
    const Outcome tooLarge = compile(code, program, kMaxImage, 2.4e9);
    const std::string named = "maximum is ";
    const auto at = tooLarge.report.find(named);
    ASSERT_NE(at, std::string::npos) << tooLarge.report;
    const std::uint64_t largest = std::stoull(tooLarge.report.substr(at + named.size()));

    sparseFile("w.bin", 2 * largest);
    const Outcome fits = compile(code, program, kMaxImage, 2.4e9);
    EXPECT_EQ(fits.failure, "") << fits.report;
    EXPECT_NE(fits.image.find(".required_sample_rate"), std::string::npos);
    EXPECT_LE(fits.image.size(), kMaxImage);

    sparseFile("w.bin", 2 * (largest + 1));
    const Outcome over = compile(code, program, kMaxImage, 2.4e9);
    EXPECT_EQ(over.report,
              "Compiler Error (line: 2): " + formatCompilerMessage(248, path, largest + 1, largest) + "\n");
  }
}

// A text file tells its samples only once it is read: those the device can never hold are
// refused before they are made, naming the file.
TEST_F(WaveFileSize, ATextFileBeyondTheDeviceIsRefusedWhenPlayed) {
  struct Case {
    const char* name;
    const char* line;
    std::uint64_t lines;
    std::string refusal;  // empty: plays
  };
  const std::string path = (waves / "t.csv").string();
  const Case cases[] = {
      {"fits", "0.5\n", 196608, ""},
      {"a sample more", "0.5\n", 196609, formatCompilerMessage(249, path, 196609u, 196608u)},
      {"two channels", "0.5,0.25\n", 98305, formatCompilerMessage(249, path, 98305u, 98304u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t i = 0; i < c.lines; ++i) out << c.line;
    out.close();
    const Outcome played = compile(16, "playWave(\"t\");\n");
    if (c.refusal.empty()) {
      EXPECT_EQ(played.failure, "");
      continue;
    }
    EXPECT_EQ(played.failure, "Compiler error while evaluating sequence");
    EXPECT_EQ(played.report, "Compiler Error (line: 1): " + c.refusal + "\n");
  }
}

// The scan that finds a text file's layout holds a line at a time, never the file: one that can
// never fit is refused at the end of the scan having cost no memory in proportion to it. 8
// million short lines, each held as a string, would take more than 256 MiB.
TEST_F(WaveFileSize, ATextFileThatCanNeverFitIsRefusedWithoutHoldingItsLines) {
  constexpr std::uint64_t kLines = 8000000;
  const std::string path = (waves / "t.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block = [] {
      std::string lines;
      for (int i = 0; i < 1000; ++i) lines += "0.5\n";
      return lines;
    }();
    for (std::uint64_t i = 0; i < kLines / 1000; ++i) out << block;
  }
  const std::string refusal = formatCompilerMessage(249, path, kLines, 196608u);
  EXPECT_EXIT(exitWithinMemory([&] {
                const Outcome played = shown(compile(16, "playWave(\"t\");\n"));
                return played.failure == "Compiler error while evaluating sequence" &&
                       played.report == "Compiler Error (line: 1): " + refusal + "\n";
              }),
              ::testing::ExitedWithCode(0), "");
}

// A line of a text file is read a value at a time, never held: one channel written as one line of
// 4 million values (64 MiB) is refused once its values are counted, having cost no memory in
// proportion to the line.
TEST_F(WaveFileSize, ATextFileOfOneLongLineIsRefusedWithoutHoldingIt) {
  constexpr std::uint64_t kValues = 4 * kMiB;
  const std::string path = (waves / "t.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 0; i < 1024; ++i) block += "0.5000000000000,";
    for (std::uint64_t i = 0; i < kValues / 1024; ++i) out << block;
    out << "\n";
  }
  const std::string refusal = formatCompilerMessage(249, path, kValues, 196608u);
  EXPECT_EXIT(exitWithinMemory(
                  [&] {
                    const Outcome played = shown(compile(16, "playWave(\"t\");\n"));
                    return played.failure == "Compiler error while evaluating sequence" &&
                           played.report == "Compiler Error (line: 1): " + refusal + "\n";
                  },
                  16 * kMiB),
              ::testing::ExitedWithCode(0), "");
}

// A plain table whose lines disagree on their count of values is refused before its samples are
// made, at what reading it costs: a line of 5,900 values over 17,544 lines of one value (111 KB)
// would make 5,900 channels of 17,545 frames (over 900 MiB); four lines of a million values, the
// last a value short, four channels of a million frames (36 MiB).
TEST_F(WaveFileSize, ATextFileWhoseLinesDisagreeIsRefusedBeforeItsSamplesAreMade) {
  struct Case {
    const char* name;
    std::string firstLine;
    std::string line;
    std::uint64_t lines;
    std::string lastLine;
  };
  const auto values = [](std::uint64_t count) {
    std::string text;
    for (std::uint64_t i = 1; i < count; ++i) text += "1,";
    return text + "1\n";
  };
  const Case cases[] = {
      {"a long first line", values(5900), "0.25\n", 17544, ""},
      {"a channel line a value short", values(kMiB), values(kMiB), 2, values(kMiB - 1)},
  };
  const std::string path = (waves / "t.csv").string();
  const std::string refusal = formatCompilerMessage(35, path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.firstLine;
      for (std::uint64_t i = 0; i < c.lines; ++i) out << c.line;
      out << c.lastLine;
    }
    EXPECT_EXIT(exitWithinMemory(
                    [&] {
                      const Outcome played = shown(compile(1, "playWave(\"t\");\n"));
                      return played.failure == "Compiler error while evaluating sequence" &&
                             played.report == "Compiler Error (line: 1): " + refusal + "\n";
                    },
                    16 * kMiB),
                ::testing::ExitedWithCode(0), "");
  }
}

// Every layout is refused before its samples are made, at what reading it costs, whether the file
// does not fit its layout or the play has no room for its channels (two on code 1). A header of
// 5,900 channels over 17,544 lines of one value (102 KB) makes 5,900 channels of 17,544 frames,
// over 900 MiB as samples; so does a first line of 5,900 values of a plain table. A line of 5,902
// values does not fit those time columns, first, in the middle or last, the header before or
// after the data; a bad value on a line before it is named with its line.
TEST_F(WaveFileSize, EveryLayoutIsRefusedBeforeItsSamplesAreMade) {
  constexpr std::uint64_t kChannels = 5900;
  constexpr std::uint64_t kLines = 17544;
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  const auto repeated = [](const std::string& line, std::uint64_t count) {
    std::string text;
    for (std::uint64_t i = 0; i < count; ++i) text += line;
    return text;
  };
  const auto values = [&](std::uint64_t count) { return repeated("1,", count - 1) + "1\n"; };
  std::string header = "% Time (s)";
  for (std::uint64_t c = 0; c < kChannels; ++c) header += ",c" + std::to_string(c);
  header += "\n";
  const std::string half = repeated("0,1\n", kLines / 2);
  const std::string wide = values(kChannels + 2);
  const std::string path = (waves / "t.csv").string();
  const std::string inconsistent = formatCompilerMessage(35, path);
  const std::string unplayable = formatCompilerMessage(230, 3, 2);
  const Case cases[] = {
      {"plain: a long first line", values(kChannels) + repeated("0.25\n", kLines), inconsistent},
      {"plain: a long line in the middle", half + values(kChannels) + half, inconsistent},
      {"plain: a long last line", half + half + values(kChannels), inconsistent},
      {"plain: lines of three channels", repeated(values(kLines), 3), unplayable},
      {"time columns: a long first line", header + wide + half + half, inconsistent},
      {"time columns: a long line in the middle", header + half + wide + half, inconsistent},
      {"time columns: a long last line", header + half + half + wide, inconsistent},
      {"time columns: a bad value before the long line", header + half + "0,x\n" + half + wide,
       formatCsvMessage(36, path, kLines / 2 + 1)},
      {"time columns: every line fits", header + half + half, unplayable},
      {"time columns, header after the data: a long last line", half + half + wide + header, inconsistent},
      {"time columns, header after the data: every line fits", half + half + header, unplayable},
      {"time-value blocks of different lengths", "% Time (s), Value\n" + repeated("-1,0\n1,0\n", kLines / 2) + "-1,0\n",
       inconsistent},
      {"time-value blocks: three channels", "% Time (s), Value\n" + repeated("-1,0\n1,0\n", 3), unplayable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EXIT(exitWithinMemory(
                    [&] {
                      const Outcome played = shown(compile(1, "playWave(\"t\");\n"));
                      return played.failure == "Compiler error while evaluating sequence" &&
                             played.report == "Compiler Error (line: 1): " + c.refusal + "\n";
                    },
                    16 * kMiB),
                ::testing::ExitedWithCode(0), "");
  }
}

// Long lines read as short ones do, a value at a time: the values of a line far longer than any
// block the file is read in (each value straddles block boundaries somewhere, its text being 19
// characters long), its inline text after a number, a time header at the end of a long comment,
// and every refusal with the message and line it has for a short line. Each is read within the
// memory its samples take (nine bytes a sample and its marker) and 8 MiB more, less than a line
// (half a million values of 19 characters).
TEST_F(WaveFileSize, LongTextLinesAreReadAValueAtATime) {
  constexpr std::uint64_t kValues = kMiB / 2;
  // Value i of a long line, and its text.
  const auto value = [](std::uint64_t i) { return static_cast<double>(i % 1000) / 1024.0; };
  const auto longLine = [&](std::ofstream& out, const std::string& last) {
    char text[32];
    for (std::uint64_t i = 0; i + 1 < kValues; ++i) {
      std::snprintf(text, sizeof text, "%.16f,", value(i));
      out << text;
    }
    out << last;
  };
  const auto words = [&](std::ofstream& out, const std::string& last) {
    for (std::uint64_t i = 0; i + 1 < kValues; ++i) out << "0x0000000000003038,";
    out << last;
  };
  const std::string path = (waves / "t.csv").string();
  struct Case {
    const char* name;
    std::int32_t deviceCode;
    std::function<void(std::ofstream&)> write;
    // Samples the layout of the file makes.
    std::uint64_t samples;
    // Empty: read; the samples are checked by `check`.
    std::string refusal;
    std::function<bool(const Signal&)> check;
  };
  const auto oneChannel = [&](const Signal& s) {
    if (s.channels != 1 || s.length != kValues) return false;
    for (std::uint64_t i = 0; i + 1 < kValues; ++i) {
      if (s.samples[i] != value(i)) return false;
    }
    return s.samples[kValues - 1] == 0.25;
  };
  const Case cases[] = {
      {"one channel", 2, [&](std::ofstream& out) { longLine(out, "0.25 % then a comment\n"); }, kValues, "",
       oneChannel},
      {"one channel and trailing space", 2, [&](std::ofstream& out) { longLine(out, "0.25, \t\r\n"); }, kValues,
       "", oneChannel},
      {"a bad value at its end", 2, [&](std::ofstream& out) { longLine(out, "x\n"); }, kValues,
       formatCsvMessage(36, path, 1), {}},
      {"a channel line a value longer than the first", 2,
       [&](std::ofstream& out) {
         longLine(out, "0.25\n");
         longLine(out, "0.25,0.5\n");
       },
       2 * kValues, formatCsvMessage(35, path, 2), {}},
      // The count of values is the line's fault, before its bad value.
      {"a bad value in a channel line a value longer", 2,
       [&](std::ofstream& out) {
         longLine(out, "0.25\n");
         longLine(out, "x,0.5\n");
       },
       2 * kValues, formatCsvMessage(35, path, 2), {}},
      {"a channel line short by a value", 2,
       [&](std::ofstream& out) {
         longLine(out, "0.5\n");
         longLine(out, "\n");
       },
       2 * kValues, formatCsvMessage(35, path, 2), {}},
      {"raw words, the last beyond the device's word", 2,
       [&](std::ofstream& out) { words(out, "0x0000000000040000\n"); }, kValues, formatCsvMessage(37, path, 1), {}},
      {"raw words", 1, [&](std::ofstream& out) { words(out, "0x0000000000003039\n"); }, kValues, "",
       [](const Signal& s) {
         return s.length == kValues && s.samples[0] == 12344 / 32767.0 && s.markers[0] == 0 &&
                s.samples[kValues - 1] == 12344 / 32767.0 && s.markers[kValues - 1] == 1 && s.channelMarkers[0] == 1;
       }},
      {"a time-value line with a long text after its value", 2,
       [&](std::ofstream& out) {
         out << "% Time (s), Value\n0, 0.25 ";
         longLine(out, "\n1;0.5\n");
       },
       2, "", [](const Signal& s) { return s.channels == 1 && s.samples == std::vector<double>{0.25, 0.5}; }},
      {"a time header at the end of a long comment", 2,
       [&](std::ofstream& out) {
         // Without a time separator before the header: the comment's first part is its heading.
         out << "% ";
         for (std::uint64_t i = 0; i < kValues; ++i) out << "0.5000000000000000 ";
         out << "% Time (s),a,b\n0,0.25,0.5\n";
       },
       2, "", [](const Signal& s) { return s.channels == 2 && s.samples == std::vector<double>{0.25, 0.5}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      c.write(out);
    }
    expectReadWithin(c.samples * 9 + 8 * kMiB, path, c.deviceCode, c.refusal, c.check);
  }
}

// Runs of white space are read as the values are, without holding them: 16 MiB of it between two
// values, before a value, at the end of a line, before an inline comment, in a comment before a
// time header, between a time and its value and between time columns, each read within 8 MiB; the
// runs cross the blocks the file is read in many times over. A line of white space alone, passed
// over as empty, and a refusal after a run, with the message and line it has after a short one.
TEST_F(WaveFileSize, RunsOfWhiteSpaceAreReadWithoutHoldingThem) {
  constexpr std::uint64_t kRun = 16 * kMiB;
  // `pattern` repeated to `kRun` characters.
  const auto run = [](const std::string& pattern) {
    std::string text = pattern;
    while (text.size() < kRun) text += text;
    text.resize(kRun);
    return text;
  };
  const std::string path = (waves / "t.csv").string();
  struct Case {
    const char* name;
    std::string content;
    std::vector<double> samples;
    // Empty: read.
    std::string refusal;
  };
  const Case cases[] = {
      {"between values", "0.5" + run(" \t") + "0.25\n", {0.5, 0.25}, ""},
      {"before a value", "0.5," + run("\r\v\f") + "0.25\n", {0.5, 0.25}, ""},
      {"at the end of a line", "0.5,0.25" + run(" \t\r") + "\n", {0.5, 0.25}, ""},
      {"a line of it alone", "0.5\n" + run(" \t\r\v\f") + "\n0.25\n", {0.5, 0.25}, ""},
      {"before an inline comment", "0.5,0.25" + run("\t ") + "% note\n", {0.5, 0.25}, ""},
      {"in a comment before a time header", "%" + run(" ") + "% Time (s),a,b\n0,0.5,0.25\n", {0.5, 0.25}, ""},
      {"between a time and its value", "% Time (s), Value\n0," + run("\t ") + "0.5\n1,0.25\n", {0.5, 0.25}, ""},
      {"between time columns", "% Time (s),a,b\n0," + run(" \r") + "0.5,0.25\n", {0.5, 0.25}, ""},
      {"before a bad value", "0.5," + run(" ") + "x\n", {}, formatCsvMessage(36, path, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    expectReadWithin(8 * kMiB, path, 2, c.refusal, [&](const Signal& s) { return s.samples == c.samples; });
  }
}

// A raw file that fits is read into its waveform and held there once: nine bytes a sample (its
// sample and its marker byte), and no copy beside them. 16 million samples held twice would take
// 288 MiB.
TEST_F(WaveFileSize, ARawFileThatFitsIsHeldOnce) {
  constexpr std::uint64_t kSamples = 16 * kMiB;
  sparseFile("w.bin", 2 * kSamples);
  EXPECT_EXIT(exitWithinMemory(
                  [&] {
                    const AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(1));
                    AWGCompiler compiler(config);
                    compiler.loadWaveformFile({waves.string()});
                    return true;
                  },
                  // Nine bytes a sample, an eighth more for the sanitizer's account of them.
                  kSamples * 12),
              ::testing::ExitedWithCode(0), "");
}

// A file whose length is no multiple of the length granularity is padded with silent frames
// before it is placed; its samples are held in storage made for the padded length from the start,
// so the padding copies none of them. 16 million samples copied would take 144 MiB more.
TEST_F(WaveFileSize, AFilePaddedToTheGranularityIsHeldOnce) {
  constexpr std::uint64_t kSamples = 16 * kMiB + 1;
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"raw words", [&] { sparseFile("w.bin", 2 * kSamples); }},
      {"a text line a sample",
       [&] {
         std::ofstream out(waves / "w.csv", std::ios::binary);
         const std::string block = [] {
           std::string lines;
           for (int i = 0; i < 1024; ++i) lines += "4\n";
           return lines;
         }();
         for (std::uint64_t i = 0; i < kSamples / 1024; ++i) out << block;
         out << "4\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(waves);
    fs::create_directory(waves);
    c.write();
    EXPECT_EXIT(exitWithinMemory(
                    [&] {
                      const AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(1));
                      AWGCompiler compiler(config);
                      compiler.loadWaveformFile({waves.string()});
                      compiler.compileString("playWave(\"w\");\n");
                      std::cerr << compiler.messageReport();
                      return compiler.messageReport().find("zero-extended to 16777224 samples") != std::string::npos;
                    },
                    // Nine bytes a sample, a third more for the sanitizer's account of them.
                    kSamples * 12),
                ::testing::ExitedWithCode(0), "");
  }
}

// A waveform file that cannot be read ends the registration with its message in the report, as
// every other failure of a compilation: a caller that shows the report shows why.
TEST_F(WaveFileSize, AFileThatCannotBeReadIsInTheReport) {
  // A socket is there but cannot be opened, even by a user who may read every file.
  const std::string path = (waves / "w.bin").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(16));
  AWGCompiler compiler(config);
  const std::string refusal = formatCompilerMessage(221, path);
  EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.loadWaveformFile({path}); }), refusal);
  EXPECT_EQ(compiler.messageReport(), "Compiler Error: " + refusal + "\n");
  ::close(fd);
}

// A program that does not play the file compiles to the image it has without the file.
TEST_F(WaveFileSize, AFileThatCanNeverFitCostsNothingUnplayed) {
  const std::string program = "wave w = ones(64);\nplayWave(w);\n";
  const Outcome without = compile(16, program);
  ASSERT_EQ(without.failure, "");
  sparseFile("large.bin", 400000000);
  EXPECT_EXIT(exitWithinMemory([&] {
                const Outcome with = shown(compile(16, program));
                return with.failure.empty() && with.report == without.report && with.image == without.image;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Throws std::bad_alloc when asked for the n-th time, as an allocation failing at that point of
// the compilation would.
class FailingAllocation : public CancelCallback {
 public:
  explicit FailingAllocation(int n) : n_(n) {}
  bool cancelled() override {
    if (++asked_ == n_) throw std::bad_alloc();
    return false;
  }

 private:
  int n_;
  int asked_ = 0;
};

// Memory that runs out at any point where the compilation asks whether to stop ends it with a
// compiler error that says so, and names the waveform file being read.
TEST_F(WaveFileSize, RunningOutOfMemoryAnywhereIsACompilerError) {
  const std::string path = (waves / "w.bin").string();
  std::ofstream(path, std::ios::binary) << std::string(256, '\x10');
  const std::string program = "playWave(\"w\");\nwave a = ones(64);\nplayWave(a);\n";
  const AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(16));
  std::map<std::string, int> refusals;
  bool compiled = false;
  for (int n = 1; n < 1000 && !compiled; ++n) {
    SCOPED_TRACE("memory runs out at question " + std::to_string(n));
    AWGCompiler compiler(config);
    const auto failing = std::make_shared<FailingAllocation>(n);
    compiler.setCancelCallback(failing);
    std::ostringstream image;
    try {
      compiler.loadWaveformFile({waves.string()});
      compiler.compileString(program);
      compiler.writeElf(image, "prog");
      compiled = true;
    } catch (const VQAWGCompilerException& e) {
      const std::string refusal = e.what();
      EXPECT_THAT(compiler.messageReport(), ::testing::EndsWith("Compiler Error: " + refusal + "\n"));
      ++refusals[refusal];
    }
  }
  EXPECT_TRUE(compiled);
  EXPECT_EQ(refusals[formatCompilerMessage(252, path)], 1);
  EXPECT_GT(refusals[getCompilerMessage(253)], 0);
  EXPECT_EQ(refusals.size(), 2u);
}

// Allocations that fail for real: sanitizer builds end the process on a failed allocation
// instead of throwing, so these run in the other builds only.
bool allocationsThrow() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  return true;
}

// 2^30 - 2^16 samples fit the image of code 8 (2^31 bytes, less what its smallest image takes
// beside them), but not the memory of the process reading them.
TEST_F(WaveFileSize, RunningOutOfMemoryReadingAFileNamesIt) {
  if (!allocationsThrow()) GTEST_SKIP() << "failed allocations end sanitizer builds";
  const std::string path = sparseFile("huge.bin", (std::uint64_t{1} << 31) - (std::uint64_t{1} << 17));
  const std::string refusal = formatCompilerMessage(252, path);
  EXPECT_EXIT(exitWithinMemory([&] {
                const Outcome outcome = shown(compile(8, "wave w = ones(64);\n"));
                return outcome.failure == refusal && outcome.report == "Compiler Error: " + refusal + "\n";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(WaveFileSize, RunningOutOfMemoryWhileEvaluatingIsReportedOnItsLine) {
  if (!allocationsThrow()) GTEST_SKIP() << "failed allocations end sanitizer builds";
  EXPECT_EXIT(exitWithinMemory([&] {
                const Outcome outcome = shown(compile(8, "wave w = ones(536870912);\n"));
                return outcome.failure == "Error in sequence" &&
                       outcome.report == "Compiler Error (line: 1): " + getCompilerMessage(253) + "\n";
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::sequencer::testing
