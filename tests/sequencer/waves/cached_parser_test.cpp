#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/waves/cached_parser.hpp"
#include "sequencer/waves/waveform.hpp"

using orvane::testing::TempDirectory;

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A source folder of CSV files and a cache folder beside it.
class CachedParserTest : public ::testing::Test {
 protected:
  CachedParserTest() : constants(getDeviceConstants(2)) {}

  // A one-channel CSV of `count` values 0.5, 0.25, ... plus `seed`.
  fs::path csv(const std::string& name, int count, double seed = 0.0) {
    std::ofstream out(root / name);
    for (int i = 0; i < count; ++i) out << (seed + 1.0 / (i + 2)) << "\n";
    return root / name;
  }

  // The name of the cache image of `w` read for device code 2.
  static std::string imageName(const Waveform& w) {
    return CachedParser::cacheFileName(CachedParser::parseKey(w.file->digest, 2));
  }

  std::shared_ptr<Waveform> waveform(const fs::path& path) {
    auto w = std::make_shared<Waveform>(path.stem().string(), WaveformKind::TextFile, &constants);
    w->file = std::make_shared<Waveform::File>();
    w->file->path = path.string();
    return w;
  }

  TempDirectory scratch;
  fs::path root = scratch.path();
  fs::path cache = root / "cache";
  DeviceConstants constants;
};

TEST_F(CachedParserTest, ASecondCompilationReadsTheCacheImage) {
  const fs::path source = csv("a.csv", 5);
  auto first = waveform(source);
  {
    CachedParser parser(1 << 20, cache);
    parser.parse(*first, 2);
    ASSERT_EQ(first->file->digest.size(), 5u);
    ASSERT_EQ(parser.entries().size(), 1u);
  }
  const fs::path image = cache / imageName(*first);
  ASSERT_TRUE(fs::exists(image));
  ASSERT_TRUE(fs::exists(cache / "index"));
  EXPECT_TRUE(CachedParser::isWellFormedIndex(slurp(cache / "index")));
  EXPECT_EQ(orvane::testing::commandOutput("readelf -a -W '" + image.string() + "' 2>&1 >/dev/null"), "");
  EXPECT_THAT(orvane::testing::commandOutput("readelf -h '" + image.string() + "'"), HasSubstr("DYN (Shared object file)"));
  const std::string sections = orvane::testing::commandOutput("readelf -S -W '" + image.string() + "'");
  for (const char* name : {".format", ".file_name", ".channels", ".marker_bits", ".data", ".marker", ".config"}) {
    EXPECT_THAT(sections, HasSubstr(name));
  }
  EXPECT_THAT(sections, HasSubstr("There are 9 section headers"));

  // The digest known, the text is never opened: a missing path still gives the samples.
  auto second = waveform(root / "gone.csv");
  second->file->digest = first->file->digest;
  CachedParser parser(1 << 20, cache);
  parser.parse(*second, 2);
  EXPECT_EQ(second->signal.samples, first->signal.samples);
  EXPECT_EQ(second->signal.channels, 1);
  EXPECT_TRUE(parser.entries().begin()->second.inUse);
}

// Raw sample words read differently on devices of 16-bit words (code 1) and of 18-bit words
// (code 16): sharing one cache folder, every read equals a read without the cache, and a word
// out of a device's range is refused on that device even when another device cached the file.
TEST_F(CachedParserTest, ACachedReadEqualsAFreshReadOnEveryDevice) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> order;  // device codes, in the order they read the file
  };
  const std::vector<Case> cases = {
      {"0x8001\n0x4002\n0x0003\n", {16, 1, 16, 1}},
      {"0x8001\n0x4002\n0x0003\n", {1, 16, 1, 16}},
      {"0x30001\n0x4002\n", {16, 1, 16}},
      {"0x30001\n0x4002\n", {1, 16, 1}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].text);
    const fs::path source = root / ("raw" + std::to_string(c) + ".csv");
    std::ofstream(source) << cases[c].text;
    for (const std::int32_t code : cases[c].order) {
      SCOPED_TRACE(code);
      auto fresh = waveform(source);
      std::optional<std::string> freshError;
      try {
        CachedParser(0, cache).parse(*fresh, code);
      } catch (const CsvException& e) {
        freshError = e.what();
      }
      auto cached = waveform(source);
      try {
        CachedParser(1 << 20, cache).parse(*cached, code);
        ASSERT_FALSE(freshError) << *freshError;
        EXPECT_EQ(cached->signal.samples, fresh->signal.samples);
        EXPECT_EQ(cached->signal.markers, fresh->signal.markers);
        EXPECT_EQ(cached->signal.channelMarkers, fresh->signal.channelMarkers);
      } catch (const CsvException& e) {
        ASSERT_TRUE(freshError) << e.what();
        EXPECT_EQ(e.what(), *freshError);
      }
    }
  }
  // The content digest is the FIPS 180-4 SHA-1 of the bytes, h0 first.
  std::ofstream(root / "abc.csv") << "abc";
  EXPECT_EQ(CachedParser(1 << 20, cache).digestOf(*waveform(root / "abc.csv")->file),
            (CachedParser::Digest{0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d}));
  // The key follows the word width, not the device code itself.
  EXPECT_NE(CachedParser::parseKey({1, 2, 3, 4, 5}, 1), CachedParser::parseKey({1, 2, 3, 4, 5}, 16));
  EXPECT_EQ(CachedParser::parseKey({1, 2, 3, 4, 5}, 1), CachedParser::parseKey({1, 2, 3, 4, 5}, 4));
}

TEST_F(CachedParserTest, ANewerSourceIsParsedAgainUnderTheSameName) {
  const fs::path source = csv("a.csv", 4);
  auto w = waveform(source);
  { CachedParser(1 << 20, cache).parse(*w, 2); }
  const fs::path image = cache / imageName(*w);
  fs::last_write_time(image, fs::last_write_time(source) - std::chrono::seconds(10));
  CachedParser parser(1 << 20, cache);
  EXPECT_TRUE(parser.isStale(image));
  auto again = waveform(source);
  parser.parse(*again, 2);
  EXPECT_EQ(again->signal.samples, w->signal.samples);
  EXPECT_FALSE(parser.isStale(image));
  EXPECT_EQ(imageName(*again), image.filename().string());
}

TEST_F(CachedParserTest, EvictionDropsTheOldestEntriesNotInUse) {
  auto a = waveform(csv("a.csv", 300, 1.0));
  auto b = waveform(csv("b.csv", 300, 2.0));
  auto big = waveform(csv("big.csv", 600, 3.0));
  { CachedParser(1000, cache).parse(*a, 2); }
  const fs::path aImage = cache / imageName(*a);
  ASSERT_TRUE(fs::exists(aImage));

  CachedParser parser(1000, cache);
  EXPECT_EQ(parser.totalSize(), 600u);
  parser.parse(*b, 2);
  EXPECT_FALSE(fs::exists(aImage)) << "the older entry made room";
  EXPECT_EQ(parser.totalSize(), 600u);
  parser.parse(*big, 2);
  EXPECT_EQ(big->signal.samples.size(), 600u) << "read all the same";
  EXPECT_EQ(parser.entries().size(), 1u) << "b is in use and stays; big finds no room";
  EXPECT_FALSE(fs::exists(cache / imageName(*big)));
}

TEST_F(CachedParserTest, IndexEntriesNamingOtherFilesAreForgottenNotDeleted) {
  auto w = waveform(csv("a.csv", 3));
  { CachedParser(1 << 20, cache).parse(*w, 2); }
  const std::string image = (cache / imageName(*w)).string();
  const fs::path victim = root / "victim.txt";
  std::ofstream(victim) << "keep me";
  std::string index = slurp(cache / "index");
  const std::string stored = std::to_string(image.size()) + " " + image;
  ASSERT_NE(index.find(stored), std::string::npos);
  index.replace(index.find(stored), stored.size(), std::to_string(victim.string().size()) + " " + victim.string());
  std::ofstream(cache / "index", std::ios::trunc) << index;

  CachedParser parser(1, cache);
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_TRUE(fs::exists(victim));
}

TEST_F(CachedParserTest, AnUnreadableIndexEmptiesTheCacheOfItsOwnFilesOnly) {
  auto w = waveform(csv("a.csv", 3));
  { CachedParser(1 << 20, cache).parse(*w, 2); }
  const fs::path image = cache / imageName(*w);
  std::ofstream(cache / "notes.txt") << "not a cache file";
  std::ofstream(cache / "index", std::ios::trunc) << "22 serialization::archive garbage";
  CachedParser parser(1 << 20, cache);
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_FALSE(fs::exists(image));
  EXPECT_FALSE(fs::exists(cache / "index"));
  EXPECT_TRUE(fs::exists(cache / "notes.txt"));
}

TEST_F(CachedParserTest, AnIndexClaimingMoreThanItHoldsEmptiesTheCacheWithoutMakingRoomForIt) {
  // Counts and lengths the archive reader would make room for before reading anything.
  const struct {
    const char* what;
    const char* index;
  } cases[] = {
      {"signature bytes", "224294967295 serialization::archive 19 0 0 0 0"},
      {"entries", "22 serialization::archive 19 0 0 1000000000 0"},
      {"digest words", "22 serialization::archive 19 0 0 1 0 0 0 4294967295 0 1 2 3"},
      {"file name bytes", "22 serialization::archive 19 0 0 1 0 0 0 5 0 1 2 3 4 5 0 0 4000000000 /w/a.csv"},
      {"trailing text", "22 serialization::archive 19 0 0 0 0 more"},
      // A tracked class record is followed by an object id, which the writer never writes.
      {"tracked entry record", "22 serialization::archive 19 0 0 1 0 0 0 5 0 1 2 3 4 5 1 0 12 3000000000 x 3 abc 10 1 "
                               "5 0 1 2 3 4 5"},
      {"tracked pair record", "22 serialization::archive 19 0 0 1 0 1 0 5 3000000000 0 1 2 3 4 5 0 0 3 abc 10 1 5 0 1 "
                              "2 3 4 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CachedParser::isWellFormedIndex(c.index));
    auto w = waveform(csv("a.csv", 3));
    { CachedParser(1 << 20, cache).parse(*w, 2); }
    const fs::path image = cache / imageName(*w);
    ASSERT_TRUE(fs::exists(image));
    std::ofstream(cache / "index", std::ios::trunc) << c.index;
    CachedParser parser(1 << 20, cache);
    EXPECT_TRUE(parser.entries().empty());
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(cache / "index"));
  }
}

TEST_F(CachedParserTest, LimitZeroMakesNothingOnDisk) {
  auto w = waveform(csv("a.csv", 3));
  CachedParser parser(0, cache);
  parser.parse(*w, 2);
  EXPECT_FALSE(parser.enabled());
  EXPECT_TRUE(w->file->digest.empty());
  EXPECT_EQ(w->signal.samples.size(), 3u);
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(CachedParserTest, ImagesWithShortSectionsOrAnotherTagAreStale) {
  const fs::path source = csv("a.csv", 3);
  CachedParser parser(1 << 20, cache);
  struct Case {
    const char* name;
    std::string format;
    std::uint32_t channelBytes;
    std::uint32_t markerBits;
    std::uint32_t dataBytes;
    std::uint32_t markerBytes;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"whole", "3", 4, 1, 16, 2, false},          {"another tag", "2", 4, 1, 16, 2, true},
      {"short channel count", "3", 2, 1, 16, 2, true}, {"marker bits per channel", "3", 4, 2, 16, 2, true},
      {"part of a double", "3", 4, 1, 12, 2, true},    {"markers per sample", "3", 4, 1, 16, 1, true},
  };
  const std::vector<std::uint8_t> zeros(64, 0);
  const std::uint32_t one = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ElfWriter writer(3);
    writer.addSection(".format", c.format.data(), 1);
    writer.addSection(".file_name", source.c_str(), static_cast<std::uint32_t>(source.string().size()));
    writer.addSection(".channels", c.channelBytes == 4 ? static_cast<const void*>(&one) : zeros.data(), c.channelBytes);
    writer.addSection(".marker_bits", zeros.data(), c.markerBits);
    writer.addSection(".data", zeros.data(), c.dataBytes);
    writer.addSection(".marker", zeros.data(), c.markerBytes);
    ASSERT_TRUE(writer.save(root / "image.wave"));
    EXPECT_EQ(parser.isStale(root / "image.wave"), c.stale);
  }
  EXPECT_TRUE(parser.isStale(root / "missing.wave"));
}

}  // namespace
}  // namespace orvane::sequencer::testing
