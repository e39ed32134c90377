#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "sequencer/front/compiler_messages.hpp"
#include "wave_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;

class WavetableTest : public WaveFixture {
 protected:
  std::shared_ptr<Waveform> marked(std::uint64_t length, std::int32_t index = -1) {
    Signal s(std::vector<double>(length, 0.25), 1);
    auto w = table->newGeneratedWaveform(s, "w", {Value(counter++)});
    w->markedForLoad = true;
    w->index = index;
    return w;
  }

  std::vector<std::string> names(int order) {
    std::vector<std::string> out;
    table->forEachUsedWaveform([&out](const std::shared_ptr<Waveform>& w) { out.push_back(w->name); }, order);
    return out;
  }
};

TEST_F(WavetableTest, NamesAndCopies) {
  table->currentLine = 12;
  for (int i = 0; i < 3; ++i) table->makeUniqueName("x");
  EXPECT_EQ(table->makeUniqueName("gauss"), "__gauss_12_3");
  table->currentLine = 3;
  const auto sine = table->addGeneratedWaveform("__sine_3_0", Signal({0.5}, 1), "sine", {Value(1)});
  sine->useCount = 3;
  sine->modified = true;
  sine->playConfig = 7;
  sine->minLength = 16;
  table->currentLine = 9;
  for (int i = 0; i < 1; ++i) table->makeUniqueName("y");
  const auto copy = table->copyWaveform(sine);
  EXPECT_EQ(copy->name, "____sine_3_0_9_5");
  EXPECT_EQ(copy->useCount, 1);
  EXPECT_FALSE(copy->modified);
  EXPECT_EQ(copy->playConfig, 0);
  EXPECT_EQ(copy->minLength, constants.minWaveLength);
  EXPECT_EQ(copy->signal.samples, sine->signal.samples);
  EXPECT_EQ(copy->functionName, "sine");
  EXPECT_EQ(table->findGeneratedWaveform("sine", {Value(1)}), copy) << "the modified original is skipped";
}

TEST_F(WavetableTest, LookUpAndChecks) {
  const auto empty = table->newWaveform("w");
  empty->setSignalData({1, 2}, {0, 0}, {0});
  try {
    table->checkWaveform(empty->name);
    FAIL();
  } catch (const WavetableException& e) {
    EXPECT_EQ(e.what(), getCompilerMessage(228));
  }
  try {
    table->getWaveformLength("nothing");
    FAIL();
  } catch (const WavetableException& e) {
    EXPECT_EQ(e.what(), formatCompilerMessage(227, "nothing"));
  }
  EXPECT_EQ(table->findWaveform("nothing"), nullptr);
  EXPECT_EQ(table->getWaveformLength(marked(40)->name), 40u);

  const auto first = table->addFileWaveform("wave", "a/wave.csv", WaveformKind::TextFile);
  const auto second = table->addFileWaveform("wave", "b/wave.csv", WaveformKind::TextFile);
  EXPECT_EQ(table->findWaveform("wave"), first);
  EXPECT_TRUE(first->notUnique);
  EXPECT_TRUE(second->notUnique);
  EXPECT_EQ(table->waveforms().size(), 4u);
  EXPECT_EQ(table->findGeneratedWaveform("", {}), empty);
  EXPECT_EQ(table->findGeneratedWaveform("w", {Value(0)}), table->waveforms()[1]);
  EXPECT_EQ(table->findGeneratedWaveform("v", {Value(0)}), nullptr) << "another function";
  EXPECT_EQ(table->findGeneratedWaveform("w", {Value(0), Value(0)}), nullptr) << "another count";
}

TEST_F(WavetableTest, FileDataGoesThroughTheReader) {
  const auto w = table->addFileWaveform("wave", "wave.csv", WaveformKind::TextFile);
  EXPECT_THROW(table->loadWaveformData(w), WavetableException);
  int reads = 0;
  table->setFileReader([&reads](Waveform& target, std::int32_t deviceCode, const CsvLayoutCheck&) {
    ++reads;
    EXPECT_EQ(deviceCode, 2);
    target.setSignalData({0.5, 0.25}, {0, 0}, {0});
  });
  table->loadWaveformData(w);
  table->loadWaveformData(w);
  EXPECT_EQ(reads, 1);
  table->setFileReader([](Waveform&, std::int32_t, const CsvLayoutCheck&) { throw CsvException("bad cell"); });
  const auto broken = table->addFileWaveform("broken", "broken.csv", WaveformKind::TextFile);
  try {
    table->loadWaveformData(broken);
    FAIL();
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "bad cell");
  }
}

// Memory that runs out while a file is read refuses the waveform naming the file, drops what was
// read of it, and leaves the table able to read it again.
TEST_F(WavetableTest, MemoryThatRunsOutReadingAFileNamesIt) {
  const auto w = table->addFileWaveform("wave", "waves/wave.csv", WaveformKind::TextFile);
  table->setFileReader([](Waveform& target, std::int32_t, const CsvLayoutCheck&) {
    target.setSignalData({0.5, 0.25}, {0, 0}, {0});
    throw std::bad_alloc();
  });
  try {
    table->loadWaveformData(w);
    ADD_FAILURE() << "no refusal";
  } catch (const WavetableException& e) {
    EXPECT_EQ(std::string(e.what()), formatCompilerMessage(252, "waves/wave.csv"));
  }
  EXPECT_TRUE(w->signal.samples.empty());
  EXPECT_TRUE(w->signal.markers.empty());
  table->setFileReader(
      [](Waveform& target, std::int32_t, const CsvLayoutCheck&) { target.setSignalData({0.5}, {0}, {0}); });
  table->loadWaveformData(w);
  EXPECT_EQ(w->signal.samples.size(), 1u);
}

// A file whose samples were not read answers every use with the reason, copies too.
TEST_F(WavetableTest, AFileNotReadRefusesEveryUse) {
  const auto w = table->addFileWaveform("big", "waves/big.bin", WaveformKind::RawFile);
  w->file->notRead = "too large";
  const auto copy = table->copyWaveform(w);
  const std::function<void()> uses[] = {
      [&] { table->loadWaveformData(w); },
      [&] { table->checkWaveform("big"); },
      [&] { table->getWaveformLength("big"); },
      [&] { table->loadWaveformData(copy); },
  };
  for (const auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "no refusal";
    } catch (const WavetableException& e) {
      EXPECT_STREQ(e.what(), "too large");
    }
  }
}

TEST_F(WavetableTest, TraversalOrdersAreStable) {
  auto a = marked(32, 2);
  auto b = marked(32, 0);
  auto c = marked(32, 2);
  auto d = marked(32, 1);
  a->address = 300;
  b->address = 100;
  c->address = 100;
  d->address = 200;
  table->setUsedWaveforms({a, b, c, d});
  EXPECT_THAT(names(0), ElementsAre(a->name, b->name, c->name, d->name));
  EXPECT_THAT(names(1), ElementsAre(b->name, d->name, a->name, c->name));
  EXPECT_THAT(names(2), ElementsAre(b->name, c->name, d->name, a->name));
}

TEST_F(WavetableTest, JsonIndexListsMarkedWaveformsByIndex) {
  EXPECT_EQ(table->getJsonIndex(), "{\"waveforms\":\"\"}\n");
  auto late = marked(64, 1);
  auto early = marked(16, 0);
  early->signal.channelMarkers = {1, 2};
  early->signal.channels = 2;
  early->file = std::make_shared<Waveform::File>();
  early->file->path = "waves/a.csv";
  early->playConfig = -1;
  auto unmarked = marked(16, 2);
  unmarked->markedForLoad = false;
  table->setUsedWaveforms({late, early, unmarked});
  EXPECT_EQ(table->getJsonIndex(),
            "{\"waveforms\":[{\"name\":\"" + early->name +
                "\",\"filename\":\"waves\\/a.csv\",\"function\":\"\",\"channels\":\"2\",\"marker_bits\":\"2;2\","
                "\"length\":\"16\",\"timestamp\":\"0000000000000000\",\"play_config\":\"4294967295\"},{\"name\":\"" +
                late->name +
                "\",\"filename\":\"\",\"function\":\"\",\"channels\":\"1\",\"marker_bits\":\"0\",\"length\":\"64\","
                "\"timestamp\":\"0000000000000000\",\"play_config\":\"0\"}]}\n");
}

TEST_F(WavetableTest, DioBudgetReplacesByKeyAndStopsBelowTheCacheSize) {
  EXPECT_TRUE(table->reserveDioWaveform(1, constants.cacheSize - 1));
  EXPECT_FALSE(table->reserveDioWaveform(2, 1)) << "exactly the cache size is full";
  EXPECT_TRUE(table->reserveDioWaveform(1, 10)) << "the same key replaces its size";
}

}  // namespace
}  // namespace orvane::sequencer::testing
