#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../read_once_files.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/cached_parser.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"
#include "sequencer/waves/wavetable.hpp"
#include "waveform_file_fixture.hpp"

using orvane::testing::TempDirectory;

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct LayoutCase {
  const char* name;
  std::string content;
  std::uint16_t channels;
  std::vector<double> samples;
};

TEST_F(WaveformFileTest, PlainTablesChooseTheirLayoutFromLinesAndColumns) {
  const std::vector<LayoutCase> cases = {
      {"one line is one channel", "0.5,0.25,0.125\n", 1, {0.5, 0.25, 0.125}},
      {"three lines of one value", "0.5\n0.25\n0.125\n", 1, {0.5, 0.25, 0.125}},
      {"a tie means columns", "0.5,0.25\n0.125,1.0\n", 2, {0.5, 0.25, 0.125, 1.0}},
      {"two lines of three are two channels", "0.1 0.2 0.3\n0.4 0.5 0.6\n", 2, {0.1, 0.4, 0.2, 0.5, 0.3, 0.6}},
      {"mixed separators", "0.5; 0.25\t0.125\n", 1, {0.5, 0.25, 0.125}},
      {"runs of separators", ",,0.5,,0.25,,\n", 1, {0.5, 0.25}},
      {"inline comment and CR", "0.5, 0.25 % note 7\r\n\n% comment\n", 1, {0.5, 0.25}},
      {"header text after data is a comment", "0.5, % Time (s),1,2\n", 1, {0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Waveform w = read(c.content);
    EXPECT_EQ(w.signal.channels, c.channels);
    EXPECT_EQ(w.signal.channelMarkers.size(), c.channels);
    EXPECT_EQ(w.signal.length, c.samples.size() / c.channels);
    EXPECT_EQ(w.file->integerValues, 0);
    ASSERT_EQ(w.signal.samples.size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) EXPECT_DOUBLE_EQ(w.signal.samples[i], c.samples[i]) << i;
    EXPECT_FALSE(w.signal.placeholder);
  }
}

TEST_F(WaveformFileTest, IntegerTablesAreRawSampleWordsOfTheDeviceWidth) {
  const Waveform narrow = read("4\n8\n5\n", 1);
  EXPECT_EQ(narrow.file->integerValues, 1);
  EXPECT_THAT(narrow.signal.samples, ElementsAre(4 / 32767.0, 8 / 32767.0, 4 / 32767.0));
  EXPECT_THAT(narrow.signal.markers, ElementsAre(0, 0, 1));
  EXPECT_THAT(narrow.signal.channelMarkers, ElementsAre(1));

  const Waveform wide = read("0x3FFFF,010,1E3\n", 2);
  EXPECT_THAT(wide.signal.samples, ElementsAre(-1 / 32767.0, 2 / 32767.0, 0.0));
  EXPECT_THAT(wide.signal.markers, ElementsAre(3, 0, 1));

  const Waveform mixed = read("4\n-0.5\n", 2);
  EXPECT_EQ(mixed.file->integerValues, 0);
  EXPECT_THAT(mixed.signal.samples, ElementsAre(4.0, -0.5));
}

TEST_F(WaveformFileTest, TimeHeadersMakeBlocksOrColumns) {
  const Waveform columns = read("% Time (s),Ch1,Ch2\n0,0.1,0.2\n1,0.3\n");
  EXPECT_EQ(columns.file->format, 2);
  EXPECT_EQ(columns.signal.channels, 2);
  EXPECT_THAT(columns.signal.samples, ElementsAre(0.1, 0.2, 0.3, 0.0));

  const Waveform blocks = read("% Time (s), Value\n-1,0.1\n0,0.2\n1,0.3\n-1,0.4\n0,0.5\n1,0.6\n");
  EXPECT_EQ(blocks.file->format, 1);
  EXPECT_EQ(blocks.signal.channels, 2);
  EXPECT_EQ(blocks.signal.length, 3u);
  EXPECT_THAT(blocks.signal.samples, ElementsAre(0.1, 0.4, 0.2, 0.5, 0.3, 0.6));

  const Waveform shortBlocks = read("% Time (s)\n0;1.5V\n1;2\n-1;3\n0;4\n");
  EXPECT_EQ(shortBlocks.signal.channels, 2);
  EXPECT_THAT(shortBlocks.signal.samples, ElementsAre(1.5, 3.0, 2.0, 4.0));
}

TEST_F(WaveformFileTest, BadFilesFailWithTheirMessage) {
  const std::string p = path();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.5,0.25\n0.125\n", "CSV file '" + p + "' has an inconsistent number of channels"},
      {"1,2\n3\n", "CSV file '" + p + "' has an inconsistent number of channels"},
      {"1\n2\nabc\n", "wrong value in CSV file '" + p + "' (line 3), only numerical values are allowed"},
      {"1\n-4\n", "value in CSV file '" + p + "' (line 2) out of range"},
      {"0x40000\n", "value in CSV file '" + p + "' (line 1) out of range"},
      {"1e999.0\n", "value in CSV file '" + p + "' (line 1) out of range"},
      {"", "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"},
      {"% only a comment\n\n", "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"},
      {",,;\n", "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"},
      {"% Time (s),v\n-1,1\n1,2\n-1,3\n", "CSV file '" + p + "' has an inconsistent number of channels"},
      {"% Time (s),a,b\n0,1,2,3\n", "CSV file '" + p + "' has an inconsistent number of channels"},
      {"% Time (s),a,b\nx,1,2\n0,y\n", "wrong value in CSV file '" + p + "' (line 2), only numerical values are allowed"},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(reading(content).refusal, expected);
  }
  EXPECT_EQ(reading("0x10000\n", 1).refusal, "value in CSV file '" + p + "' (line 1) out of range");
}

// White space (what lines are trimmed of, what ends a value's number, what a field of nothing
// else holds) is the six characters the "C" locale classes as space, and no others, whatever
// locale the process runs under: bytes that other character sets class as space are values' text.
TEST_F(WaveformFileTest, WhiteSpaceIsTheSameSixCharactersUnderEveryLocale) {
  const std::string p = path();
  const auto line = [&](int n) {
    return "wrong value in CSV file '" + p + "' (line " + std::to_string(n) + "), only numerical values are allowed";
  };
  struct Case {
    const char* name;
    std::string content;
    Reading expected;
  };
  const Case cases[] = {
      {"trimmed from lines", "\v 0.5\f\r\n\t\r\n0.25 \v\n", {{0.5, 0.25}, ""}},
      {"no-break space", "0.5\n\xA0\n", {{}, line(2)}},
      {"next line", "0.5\n\x85\n", {{}, line(2)}},
      {"information separators", "0.5\n\x1C\x1D\x1E\x1F\n", {{}, line(2)}},
      {"ends a number but separates no values", "0.5\v0.25\n", {{0.5}, ""}},
      {"before a number", "0.5,\f\r0.25\n", {{0.5, 0.25}, ""}},
      {"a field of nothing else", "0.5, \f ,0.25\n", {{}, line(1)}},
      {"at the end of a line after a separator", "0.5,\f\r\n0.25,\v\n", {{0.5, 0.25}, ""}},
      {"before an inline comment, a field", "0.5, \r%\n", {{}, line(1)}},
      {"ends a time", "% Time (s), Value\n0\v,\f0.25\n", {{0.25}, ""}},
      {"a tab at the end of a time-value line separates nothing", "% Time (s), Value\n0.5\t\n", {{0.5}, ""}},
      {"around time columns", "% Time (s),a,b\n0,\r0.25,0.5\r\n", {{0.25, 0.5}, ""}},
      {"at the end of a header", "% Time (s),a,b, \r\n0,1,2\n", {{1.0, 2.0}, ""}},
  };
  for (const char* name : {"C", "tr_TR.UTF-8", "tr_TR.ISO-8859-9", "de_DE.UTF-8"}) {
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, name) == nullptr) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      const Reading got = reading(c.content);
      EXPECT_EQ(got.refusal, c.expected.refusal);
      if (c.expected.refusal.empty()) EXPECT_THAT(got.samples, ElementsAreArray(c.expected.samples));
    }
    std::setlocale(LC_CTYPE, previous.c_str());
  }
}

// Numbers are read as the files write them, with a decimal point, whatever number locale the
// program that hosts the compiler has chosen.
TEST_F(WaveformFileTest, NumbersReadTheSameUnderEveryNumberLocale) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<double> samples;
  };
  const Case cases[] = {
      {"one column", "0.5\n-0.25\n1e-3\n", {0.5, -0.25, 1e-3}},
      {"two columns", "0.5,0.75\n-0.25,0.125\n", {0.5, 0.75, -0.25, 0.125}},
      {"time and value", "% Time (s), Value\n0.5,0.25\n", {0.25}},
      {"time columns", "% Time (s),a\n0.5,0.375\n", {0.375}},
  };
  // A locale that is not installed cannot be checked: the test says so rather than passing.
  std::string missing;
  for (const char* name : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, name) == nullptr) {
      missing += missing.empty() ? name : std::string(", ") + name;
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      const Reading got = reading(c.content);
      EXPECT_EQ(got.refusal, "");
      EXPECT_THAT(got.samples, ElementsAreArray(c.samples));
    }
    std::setlocale(LC_ALL, previous.c_str());
  }
  if (!missing.empty()) GTEST_SKIP() << "locales not installed, their numbers not checked: " << missing;
}

// The reader takes a file in blocks: white space where one block ends and the next begins reads as
// it does inside a block, whether a value, a separator, an inline comment or the end of the line
// follows it. Each run is placed to start at every position from just before a block boundary to
// past it.
TEST_F(WaveformFileTest, WhiteSpaceAcrossReadBlocksReadsAsInsideOne) {
  struct Case {
    const char* name;
    // A comment line is put in front of `before` to place `run` across a block boundary.
    std::string before;
    std::string run;
    std::string after;
    Reading expected;
  };
  const std::string refused = "wrong value in CSV file '" + path() + "' (line 1), only numerical values are allowed";
  const Case cases[] = {
      {"separating values", "0.5", "  \t \t  ", "0.25\n", {{0.5, 0.25}, ""}},
      {"before a value", "0.5,", "\r\v\f\r\v\f\r", "0.25\n", {{0.5, 0.25}, ""}},
      {"at the end of a line", "0.5,0.25", " \t\r\v\f \t", "\n", {{0.5, 0.25}, ""}},
      {"at the end of the file", "0.5,0.25", " \t\r\v\f \t", "", {{0.5, 0.25}, ""}},
      {"a line of it", "0.5\n", " \t\r\v\f \t\r", "\n0.25\n", {{0.5, 0.25}, ""}},
      {"before an inline comment", "0.5,0.25", " \t\r\v\f", "% note\n", {{}, refused}},
      {"between a time and its value", "% Time (s), Value\n0,", "\t \r\v\f\t ", "0.25\n", {{0.25}, ""}},
      {"after a time", "% Time (s), Value\n0.5", "\t\t \r\t", "\n", {{0.5}, ""}},
      {"between time columns", "% Time (s),a,b\n0,", "\r \r \r", "0.25,0.5\n", {{0.25, 0.5}, ""}},
  };
  for (const Case& c : cases) {
    for (std::size_t shift = 0; shift <= c.run.size() + 1; ++shift) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(shift) + " before the boundary");
      // The run starts `shift` characters before the boundary: "%", the padding and its line feed
      // come first.
      const std::size_t padding = kCsvReadBlock - shift - c.before.size() - 2;
      const std::string content = "%" + std::string(padding, 'x') + "\n" + c.before + c.run + c.after;
      const Reading got = reading(content);
      EXPECT_EQ(got.refusal, c.expected.refusal);
      if (c.expected.refusal.empty()) EXPECT_THAT(got.samples, ElementsAreArray(c.expected.samples));
    }
  }
}

TEST_F(WaveformFileTest, MoreThan65535ChannelsAreRefused) {
  std::string header = "% Time (s)";
  for (int i = 0; i < 65536; ++i) header += ",c";
  EXPECT_THAT(reading(header + "\n0,1\n").refusal, HasSubstr("inconsistent number of channels"));
}

TEST_F(WaveformFileTest, AFailedFillKeepsTheLayoutAndTheValuesBeforeIt) {
  Waveform w = waveformAt(write("w.csv", "0.5\n0.25\nbad\n0.125\n").string());
  EXPECT_THROW(readCsvWaveform(w, 2), CsvException);
  EXPECT_THAT(w.signal.samples, ElementsAre(0.5, 0.25, 0.0, 0.0));
}

// The layout check sees the channels and frames of every layout before any sample is made, and
// its refusal ends the read there.
TEST_F(WaveformFileTest, ALayoutCheckSeesTheFramesBeforeTheSamplesAreMade) {
  struct Case {
    const char* content;
    std::uint16_t channels;
    std::uint64_t frames;
  };
  const Case cases[] = {
      {"1\n2\n3\n", 1, 3},
      {"1,2,3\n", 1, 3},
      {"1,2\n3,4\n5,6\n", 2, 3},
      {"1,2,3\n4,5,6\n", 2, 3},
      {"% Time (s), Value\n-1,1\n0,2\n1,3\n-1,4\n0,5\n1,6\n", 2, 3},
      {"% Time (s),a,b\n0,1,2\n1,3,4\n", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Waveform w = waveformAt(write("w.csv", c.content).string());
    std::uint64_t seen = 0;
    readCsvWaveform(w, 2, {.size = [&](const Waveform& scanned, std::uint64_t frames) {
                             EXPECT_EQ(scanned.signal.channels, c.channels);
                             EXPECT_TRUE(scanned.signal.samples.empty());
                             seen = frames;
                           }});
    EXPECT_EQ(seen, c.frames);
    EXPECT_EQ(w.signal.length, c.frames);
    const auto refuse = [](const Waveform&, std::uint64_t) { throw CsvException("too large"); };
    try {
      readCsvWaveform(w, 2, {.size = refuse});
      ADD_FAILURE() << "no refusal";
    } catch (const CsvException& e) {
      EXPECT_STREQ(e.what(), "too large");
    }
  }
}

// Every line of a plain table holds as many values as the first, whichever way its channels lie:
// lines that disagree fit no layout, and the scan refuses them before the layout is checked or any
// sample made, whatever else the file holds. Lines before a time header belong to the header's
// format, which reads them by its own rule.
TEST_F(WaveformFileTest, LinesThatDisagreeAreRefusedBeforeTheLayoutIsMade) {
  const std::string p = path();
  const std::string disagree = "CSV file '" + p + "' has an inconsistent number of channels";
  struct Case {
    const char* name;
    std::string content;
    Reading expected;
  };
  // Lines of four values, placed at every position of the 16 characters the scan takes at a time,
  // and the same lines with a value more on line `longer` (0: none).
  const auto shifted = [](std::size_t longer) {
    std::string text;
    std::vector<double> samples;
    for (std::size_t line = 1; line <= 40; ++line) {
      text += std::string(line % 7, ',') + "0.5" + std::string(line % 3 + 1, ' ') + "0.25;\t0.125" +
              std::string(line % 16 + 1, ';') + "1.5" + (line == longer ? ",2" : "") + std::string(line % 5, '\t') + "\n";
      samples.insert(samples.end(), {0.5, 0.25, 0.125, 1.5});
    }
    return std::make_pair(text, samples);
  };
  const Case cases[] = {
      {"values at every position of a line", shifted(0).first, {shifted(0).second, ""}},
      {"a value more on the last of them", shifted(40).first, {{}, disagree}},
      {"a value more on one of them", shifted(17).first, {{}, disagree}},
      {"a long first line, then lines of one value", "1,2,3,4\n5\n6\n7\n8\n9\n", {{}, disagree}},
      {"a channel line short by a value", "1,2,3\n4,5\n", {{}, disagree}},
      {"a frame a value longer", "1,2\n3,4\n5,6,7\n8,9\n", {{}, disagree}},
      {"a line of no value", "1,2\n3,4\n, ;\n", {{}, disagree}},
      {"a bad value on a line before one that disagrees", "1\nx\n3,4\n",
       {{}, "wrong value in CSV file '" + p + "' (line 2), only numerical values are allowed"}},
      {"a bad value on a line after one that disagrees", "1\n3,4\nx\n", {{}, disagree}},
      {"a first line of no value", ",,;\n1\n", {{}, "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"}},
      {"before a time-columns header", "1,2,3\n4\n% Time (s),a,b\n0,5,6\n", {{2, 3, 0, 0, 5, 6}, ""}},
      {"before a time-value header", "0,1\n1\n% Time (s), Value\n2,3\n", {{1, 1, 3}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool checked = false;
    const Reading got = reading(c.content, 2, [&](const Waveform&, std::uint64_t) { checked = true; });
    EXPECT_EQ(got.refusal, c.expected.refusal);
    EXPECT_THAT(got.samples, ElementsAreArray(c.expected.samples));
    EXPECT_EQ(checked, c.expected.refusal.empty()) << "the layout was made";
  }
}

// The fill reads the file again: one that changed after the scan no longer fits the layout made
// for it, and is refused as a file that changed before a value lands outside it, leaving the
// values converted so far (a word of marker bits 1 after 32 frames, where the samples' storage
// ends, would mark the channel); a file that changed within its layout reads as it now is.
TEST_F(WaveformFileTest, AFileThatChangesAfterTheScanIsReadWithinItsLayout) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool refused;
    // Checked where given: the channel markers of the values converted before the refusal.
    std::vector<std::uint8_t> channelMarkers = {};
  };
  const auto words = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "4\n";
    return text;
  };
  const Case cases[] = {
      {"a frame more", "1\n2\n3\n", "1\n2\n3\n4\n", true},
      {"a frame more after as many as there is room for", words(32), words(32) + "5\n", true, {0}},
      {"a frame less", "1\n2\n3\n", "1\n2\n", true},
      {"a value more in a frame", "1,2\n3,4\n5,6\n", "1,2\n3,4,9\n5,6\n", true},
      {"a value more in a channel line", "1,2,3\n4,5,6\n", "1,2,3,7\n4,5,6,8\n", true},
      {"a channel line more", "1,2,3\n4,5,6\n", "1,2,3\n4,5,6\n7,8,9\n", true},
      {"a time-value block more", "% Time (s), Value\n-1,1\n1,2\n", "% Time (s), Value\n-1,1\n1,2\n-1,3\n1,4\n",
       true},
      {"a longer time-value block", "% Time (s), Value\n-1,1\n1,2\n-1,3\n1,4\n",
       "% Time (s), Value\n-1,1\n0,9\n1,2\n-1,3\n1,4\n", true},
      {"a time-value line less", "% Time (s), Value\n-1,1\n1,2\n-1,3\n1,4\n",
       "% Time (s), Value\n-1,1\n1,2\n-1,3\n", true},
      {"a time column more", "% Time (s),a,b\n0,1,2\n1,3,4\n", "% Time (s),a,b\n0,1,2,5\n1,3,4\n", true},
      {"a time row more", "% Time (s),a,b\n0,1,2\n", "% Time (s),a,b\n0,1,2\n1,3,4\n", true},
      {"other values", "1,2\n3,4\n", "5,6\n7,8\n", false},
  };
  const std::string changed = "CSV file '" + path() + "' cannot be read again, or changed while being read";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waveform w = waveformAt(write("w.csv", c.before).string());
    const auto change = [&](const Waveform&, std::uint64_t) { write("w.csv", c.after); };
    try {
      readCsvWaveform(w, 2, {.size = change});
      EXPECT_FALSE(c.refused) << "no refusal";
    } catch (const CsvException& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(e.what(), changed);
    }
    EXPECT_EQ(w.signal.samples.size(), w.signal.length * w.signal.channels);
    if (!c.channelMarkers.empty()) EXPECT_EQ(w.signal.channelMarkers, c.channelMarkers);
  }
}

TEST_F(WaveformFileTest, MissingFilesAndWaveformsWithoutFile) {
  Waveform w("named", WaveformKind::TextFile, &constants);
  try {
    readCsvWaveform(w, 2);
    ADD_FAILURE();
  } catch (const CsvException& e) {
    EXPECT_STREQ(e.what(), "no waveform with the name 'named' found");
  }
  w.file = std::make_shared<Waveform::File>();
  w.file->path = path("missing.csv");
  EXPECT_THROW(readCsvWaveform(w, 2), CsvException);
  EXPECT_EQ(w.signal.channels, 0);
}

// A file that cannot be opened, or whose reading fails, is refused as one that cannot be read,
// naming it: never as one of bad values.
TEST_F(WaveformFileTest, AFileThatCannotBeReadIsRefusedAsSo) {
  fs::create_directory(dir / "folder.csv");
  for (const std::string name : {"missing.csv", "folder.csv"}) {
    SCOPED_TRACE(name);
    Waveform w = waveformAt(path(name));
    try {
      readCsvWaveform(w, 2);
      ADD_FAILURE() << "no refusal";
    } catch (const CsvException& e) {
      EXPECT_EQ(std::string(e.what()), "CSV file '" + path(name) + "' cannot be read");
    }
    EXPECT_EQ(w.signal.channels, 0);
  }
}

// A file that cannot be read twice (a named pipe that a writer writes once, standard input
// through a link) is read once, whole, and reads as its file would: where the reader takes a
// regular file again (a pass for the values, the blocks of time-value lines, white space held
// back at the end of a block), it takes the text it holds. Through the parse cache, the digest and
// the read take the same bytes. One longer than the bytes held of such a file is refused, a writer
// that never stops included. Each case reads in a child that a watchdog ends, should it wait for a
// writer that never comes.
TEST_F(WaveformFileTest, AFileThatCannotBeReadTwiceIsReadOnceAsItsFile) {
  enum class Through { Pipe, EndlessPipe, StandardInput };
  struct Case {
    const char* name;
    std::string content;
    Through through;
    std::uint64_t heldLimit;
    bool cached;
    Reading expected;
  };
  // "0.5", then a run of `run` spaces starting `before` characters ahead of a block boundary.
  const auto spaced = [](std::size_t run, std::size_t before, const std::string& after) {
    return "%" + std::string(kCsvReadBlock - before - 5, 'x') + "\n0.5" + std::string(run, ' ') + after;
  };
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  const std::string values = "0.5\n0.25\n";
  const auto tooLong = [&](std::size_t i, std::uint64_t limit) {
    return formatCompilerMessage(256, path("pipe" + std::to_string(i) + ".csv"), limit);
  };
  const std::vector<Case> cases = {
      {"values", values, Through::Pipe, kAny, false, {{0.5, 0.25}, ""}},
      {"a short run of white space across a block", spaced(8, 4, "0.25\n"), Through::Pipe, kAny, false,
       {{0.5, 0.25}, ""}},
      {"as much white space as is held before the block ends",
       spaced(kCsvHeldSpace + 2, kCsvHeldSpace, "0.25\n"), Through::Pipe, kAny, false, {{0.5, 0.25}, ""}},
      {"more white space than is held before the block ends",
       spaced(kCsvHeldSpace + 2, kCsvHeldSpace + 1, "0.25\n"), Through::Pipe, kAny, false, {{0.5, 0.25}, ""}},
      {"more than is held, at the end of the line", spaced(kCsvHeldSpace + 2, kCsvHeldSpace + 1, "\n0.25\n"),
       Through::Pipe, kAny, false, {{0.5, 0.25}, ""}},
      {"time-value blocks", "% Time (s), Value\n-1,1\n1,2\n-1,3\n1,4\n", Through::Pipe, kAny, false,
       {{1, 3, 2, 4}, ""}},
      {"through the parse cache", values, Through::Pipe, kAny, true, {{0.5, 0.25}, ""}},
      {"standard input through a link", values, Through::StandardInput, kAny, false, {{0.5, 0.25}, ""}},
      {"standard input through a link and the parse cache", values, Through::StandardInput, kAny, true,
       {{0.5, 0.25}, ""}},
      {"as long as the bytes held", values, Through::Pipe, values.size(), false, {{0.5, 0.25}, ""}},
      {"a byte longer than the bytes held", values, Through::Pipe, values.size() - 1, false,
       {{}, tooLong(10, values.size() - 1)}},
      {"a writer that never stops", values, Through::EndlessPipe, 1 << 20, false, {{}, tooLong(11, 1 << 20)}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string file = path((c.through == Through::StandardInput ? "stdin" : "pipe") + std::to_string(i) + ".csv");
    expectInWatchedChild([&] {
      if (c.through == Through::StandardInput) {
        serveStandardInputOnce(file, c.content);
      } else {
        servePipeOnce(file, c.content, c.through == Through::EndlessPipe);
      }
      Waveform w = waveformAt(file);
      const CsvReadOptions options{.heldLimit = c.heldLimit};
      CachedParser parser(c.cached ? 1 << 20 : 0, dir / ("cache" + std::to_string(i)));
      Reading got;
      try {
        parser.parse(w, 2, options);
        got.samples = w.signal.samples;
      } catch (const CsvException& e) {
        got.refusal = e.what();
      }
      // The digest is that of the text, as a regular file of it gives.
      Waveform::File same{.path = write("same.csv", c.content).string()};
      const bool digested = !c.cached || w.file->digest == parser.digestOf(same);
      std::cerr << "refusal: " << got.refusal << "\nsamples: " << got.samples.size() << "\ndigest "
                << (digested ? "equal" : "differs") << "\n";
      return got.refusal == c.expected.refusal && got.samples == c.expected.samples && digested;
    });
  }
}

// A file read again (it changed since) is judged afresh: its format, and whether its values are
// raw sample words.
TEST_F(WaveformFileTest, ARereadDecidesTheLayoutAfresh) {
  for (const std::string before : {"% Time (s),a,b\n0,0.5,0.25\n", "0.5\n0.25\n"}) {
    SCOPED_TRACE(before);
    Waveform w = waveformAt(write("w.csv", before).string());
    readCsvWaveform(w, 2);
    write("w.csv", "4\n8\n");
    readCsvWaveform(w, 2);
    EXPECT_EQ(w.file->format, 0);
    EXPECT_EQ(w.file->integerValues, 1);
    EXPECT_THAT(w.signal.samples, ElementsAre(1 / 32767.0, 2 / 32767.0)) << "18-bit words";
  }
}

TEST_F(WaveformFileTest, RawWordFilesAreSixteenBitWordsWithMarkers) {
  const std::string words{"\x05\x00\xFC\xFF\x02\x80\x07", 7};
  const auto signal = readRawWaveFile(write("w.wave", words));
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->channels, 1);
  EXPECT_EQ(signal->length, 3u);
  EXPECT_THAT(signal->samples, ElementsAre(4 / 32767.0, -4 / 32767.0, -32768 / 32767.0));
  EXPECT_THAT(signal->markers, ElementsAre(1, 0, 2));
  EXPECT_THAT(signal->channelMarkers, ElementsAre(3));
  EXPECT_FALSE(readRawWaveFile(dir / "missing.bin").has_value());
}

TEST_F(WaveformFileTest, FileKindsByExactExtension) {
  const std::vector<std::pair<const char*, WaveformFileKind>> cases = {
      {"a.csv", WaveformFileKind::Text},        {"a.txt", WaveformFileKind::Text},
      {"a.bin", WaveformFileKind::Raw},         {"a.wave", WaveformFileKind::Raw},
      {"a.bin16", WaveformFileKind::UnsupportedRaw}, {"a.wave16", WaveformFileKind::UnsupportedRaw},
      {"a.CSV", WaveformFileKind::Other},       {"a", WaveformFileKind::Other},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(waveformFileKind(name), kind) << name;
}

TEST_F(WaveformFileTest, TheWaveTableReadsTextWaveformsThroughTheReader) {
  Wavetable table(&constants, 0, 0, "");
  const auto w = table.addFileWaveform("w", write("w.csv", "0.5,0.25\n").string(), WaveformKind::TextFile);
  table.loadWaveformData(w);
  EXPECT_THAT(w->signal.samples, ElementsAre(0.5, 0.25));
  const auto bad = table.addFileWaveform("bad", write("bad.csv", "1\nx\n").string(), WaveformKind::TextFile);
  EXPECT_THROW(table.loadWaveformData(bad), WavetableException);
}

}  // namespace
}  // namespace orvane::sequencer::testing
