// The records of scope, PWA, advisor, spectrum and sweeper waves in module events, read back byte
// by byte at the offsets of the C record layout. Doubles hold values a float cannot hold, and
// integers values beyond the lower half of their width, so that a field passed through a
// narrower type shows.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capi/module_event.hpp"
#include "foundation/exceptions.hpp"
#include "modules/framework/pointer_repository.hpp"
#include "nodes/vq_data.hpp"
#include "orvane/vqapi.h"
#include "samples/module_waves.hpp"
#include "samples/scope_wave.hpp"

namespace orvane {
namespace {

constexpr std::size_t kEventHeader = 472;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Converts the one chunk of a node into an event of its own repository.
class WaveRecords : public ::testing::Test {
 protected:
  ~WaveRecords() override {
    if (event != nullptr) repository.release(event);
  }

  template <class W>
  void convert(const W& wave) {
    auto node = std::make_shared<vqData<W>>(false);
    auto chunk = vqData<W>::makeChunk();
    chunk->data.push_back(wave);
    node->chunks().push_back(chunk);
    const CoreNodeTree::value_type entry{"/dev8001/result", node};
    CoreNodeToVQModuleEventVisitor visitor(entry, 0, event, repository, cursor);
    node->accept(visitor);
  }

  // Converts and expects the refusal of `code` with a message that holds `text`.
  template <class W>
  void expectRefused(const W& wave, std::int32_t code, const std::string& text) {
    try {
      convert(wave);
      ADD_FAILURE() << "converted, expected " << text;
    } catch (const VQException& e) {
      EXPECT_EQ(e.code(), code);
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }

  // The value of type V at `offset` of the record.
  template <class V>
  V at(std::size_t offset) const {
    V value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(event->value) + offset, sizeof value);
    return value;
  }

  // Whether the record holds the `count` bytes of `expected` at `offset`: NaNs compare too.
  bool holds(std::size_t offset, const void* expected, std::size_t count) const {
    return count == 0 || std::memcmp(static_cast<const std::uint8_t*>(event->value) + offset, expected, count) == 0;
  }

  // The start of a module wave record: one record of `valueType`, its time stamp and point count,
  // then the four header bytes after them.
  void expectWaveStart(std::uint32_t valueType, std::uint64_t timestamp, std::uint64_t points,
                       std::array<std::uint8_t, 4> bytes) const {
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->valueType, valueType);
    EXPECT_EQ(event->count, 1u);
    EXPECT_EQ(at<std::uint64_t>(0), timestamp);
    EXPECT_EQ(at<std::uint64_t>(8), points);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(at<std::uint8_t>(16 + i), bytes[i]) << 16 + i;
  }

  bool zeroBytes(std::size_t offset, std::size_t count) const {
    const auto* bytes = static_cast<const std::uint8_t*>(event->value) + offset;
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }

  PointerRepository repository;
  ChunkCursor cursor;
  VQModuleEvent* event = nullptr;
};

// ---- Scope waves ----

// A wave with every header field set to a value of its own; the shot's total is beyond 32 bits.
CoreScopeWave scopeWave(std::uint8_t sampleFormat, std::array<std::uint8_t, 4> enabled, std::uint32_t samples) {
  CoreScopeWave wave(1.0 / 1.8e9);
  wave.timestamp = 0x0102030405060708;
  wave.firstsampletimestamp = 99;  // not carried
  wave.triggertimestamp = 0x1112131415161718;
  wave.dt = 2.5e-9;
  wave.channelenable = enabled;
  wave.channelinput = {1, 2, 3, 4};
  wave.triggerenable = 5;
  wave.triggerinput = 6;
  wave.channelbwlimit = {7, 8, 9, 10};
  wave.channelmath = {11, 12, 13, 14};
  wave.channelscaling = {0.5f, 1.5f, 2.5f, 3.5f};
  wave.channeloffset = {-1.1, -2.2, -3.3, -4.4};
  wave.sequencenumber = 0x21222324;
  wave.segmentnumber = 0;
  wave.totalsegments = 1;
  wave.blocknumber = 0;
  wave.totalsamples = 0x100000000 + samples;
  wave.datatransfermode = 1;
  wave.blockmarker = 1;
  wave.flags = 0x09;
  wave.sampleformat = sampleFormat;
  wave.samplecount = samples;
  return wave;
}

class ScopeRecords : public WaveRecords {
 protected:
  // Every field of the record against its wave, then the samples as bytes.
  void expectRecordOf(const CoreScopeWave& wave, std::span<const std::byte> samples) {
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->valueType, 36u);
    EXPECT_EQ(event->count, 1u);
    EXPECT_GE(event->allocatedSize, kEventHeader + 376 + samples.size());
    EXPECT_EQ(at<std::uint64_t>(0), wave.timestamp);
    EXPECT_EQ(at<std::uint64_t>(8), wave.triggertimestamp);
    EXPECT_TRUE(holds(16, &wave.dt, 8));
    for (std::size_t c = 0; c < 4; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(at<std::uint8_t>(24 + c), wave.channelenable[c]);
      EXPECT_EQ(at<std::uint8_t>(28 + c), wave.channelinput[c]);
      EXPECT_EQ(at<std::uint8_t>(36 + c), wave.channelbwlimit[c]);
      EXPECT_EQ(at<std::uint8_t>(40 + c), wave.channelmath[c]);
      EXPECT_TRUE(holds(44 + 4 * c, &wave.channelscaling[c], 4));
      EXPECT_TRUE(holds(88 + 8 * c, &wave.channeloffset[c], 8));
    }
    EXPECT_EQ(at<std::uint8_t>(32), wave.triggerenable);
    EXPECT_EQ(at<std::uint8_t>(33), wave.triggerinput);
    EXPECT_TRUE(zeroBytes(34, 2));
    EXPECT_EQ(at<std::uint32_t>(60), wave.sequencenumber);
    EXPECT_EQ(at<std::uint32_t>(64), wave.segmentnumber);
    EXPECT_EQ(at<std::uint32_t>(68), wave.blocknumber);
    EXPECT_EQ(at<std::uint64_t>(72), wave.totalsamples);
    EXPECT_EQ(at<std::uint8_t>(80), wave.datatransfermode);
    EXPECT_EQ(at<std::uint8_t>(81), wave.blockmarker);
    EXPECT_EQ(at<std::uint8_t>(82), wave.flags);
    EXPECT_EQ(at<std::uint8_t>(83), wave.sampleformat);
    EXPECT_EQ(at<std::uint32_t>(84), wave.samplecount);
    EXPECT_EQ(at<std::uint32_t>(120), wave.totalsegments);
    EXPECT_TRUE(zeroBytes(124, 252));
    EXPECT_TRUE(holds(376, samples.data(), samples.size()));
  }
};

// Sample formats 0 and 4 (the same with the channels interleaved) hold 16-bit integers.
TEST_F(ScopeRecords, OneChannelOfInt16Samples) {
  for (const std::uint8_t format : {0, 4}) {
    SCOPED_TRACE(static_cast<int>(format));
    CoreScopeWave wave = scopeWave(format, {1, 0, 0, 0}, 4);
    // Samples of each round's own: the block of the round before keeps its bytes.
    wave.int16Samples = {static_cast<std::int16_t>(1 + format), -2, 3, -32768};
    convert(wave);
    expectRecordOf(wave, std::as_bytes(std::span(wave.int16Samples)));
    EXPECT_EQ(event->allocatedSize, 1024u);
  }
}

// Sample formats 2 and 6 (the same with the channels interleaved) hold floats.
TEST_F(ScopeRecords, ThreeChannelsOfFloats) {
  for (const std::uint8_t format : {6, 2}) {
    SCOPED_TRACE(static_cast<int>(format));
    CoreScopeWave wave = scopeWave(format, {1, 0, 1, 1}, 2);
    wave.floatSamples = {0.25f + format, -0.5f, 0.75f, 1.0f, -1.0f, 0.125f};
    convert(wave);
    expectRecordOf(wave, std::as_bytes(std::span(wave.floatSamples)));
  }
}

// A block of a long segmented shot: the record holds the block's samples, not the shot's.
TEST_F(ScopeRecords, ASegmentBlockOfInt32SamplesIsSizedFromItsOwnSamples) {
  CoreScopeWave wave = scopeWave(1, {0, 1, 0, 1}, 3);
  wave.totalsamples = 40'000'000'000;
  wave.totalsegments = 0x40004;
  wave.segmentnumber = 0x20002;
  wave.blocknumber = 0x70007;
  wave.blockmarker = 0;
  wave.int32Samples = {10, 20, 30, -10, -20, -30};
  convert(wave);
  expectRecordOf(wave, std::as_bytes(std::span(wave.int32Samples)));
  EXPECT_EQ(event->allocatedSize, 1024u);
}

TEST_F(ScopeRecords, SamplesReadInPlaceAreCopied) {
  const std::int32_t inPlace[] = {5, 6, 7, 8};
  CoreScopeWave wave = scopeWave(5, {1, 1, 0, 0}, 2);
  wave.int32SamplesRef = inPlace;
  wave.samplesRefCount = 4;
  convert(wave);
  expectRecordOf(wave, std::as_bytes(std::span(inPlace)));
}

TEST_F(ScopeRecords, AnEmptyWaveIsItsHeader) {
  const CoreScopeWave wave;
  convert(wave);
  expectRecordOf(wave, {});
  EXPECT_EQ(event->allocatedSize, 1024u);
}

// The header is written before the sample format is found unknown; the event stays empty.
TEST_F(ScopeRecords, AnUnknownSampleFormatIsRefused) {
  for (const std::uint8_t format : {3, 7, 8}) {
    SCOPED_TRACE(static_cast<int>(format));
    CoreScopeWave wave = scopeWave(format, {1, 0, 0, 0}, 2);
    wave.int16Samples = {1, 2};
    expectRefused(wave, VQ_ERROR_COMMAND, "sample format " + std::to_string(format));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->valueType, 0u);
    EXPECT_EQ(event->count, 0u);
    EXPECT_EQ(at<std::uint64_t>(0), wave.timestamp);
    EXPECT_EQ(at<std::uint8_t>(83), format);
  }
}

// Waves whose records end just past a 2048-byte block, where one sample per channel less would
// fill it exactly: the nearest an int16 sample can come (2 bytes past), and a 4-byte sample or
// two int16 channels (4 bytes past). The record takes the larger block and every sample lands in
// it.
TEST_F(ScopeRecords, AWaveJustPastABlockEdgeTakesTheLargerBlock) {
  const struct {
    std::uint8_t format;
    std::array<std::uint8_t, 4> enabled;
    std::uint32_t samples;  // per channel
    std::size_t past;
  } cases[] = {
      {0, {1, 0, 0, 0}, 601, 2},
      {4, {1, 1, 0, 0}, 301, 4},
      {2, {0, 0, 1, 0}, 301, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    if (event != nullptr) repository.release(std::exchange(event, nullptr));
    CoreScopeWave wave = scopeWave(c.format, c.enabled, c.samples);
    const std::size_t total = c.samples * static_cast<std::size_t>(std::count(c.enabled.begin(), c.enabled.end(), 1));
    std::span<const std::byte> samples;
    if (c.format == 2) {
      for (std::size_t i = 0; i < total; ++i) wave.floatSamples.push_back(0.1f + static_cast<float>(i));
      samples = std::as_bytes(std::span(wave.floatSamples));
    } else {
      for (std::size_t i = 0; i < total; ++i) {
        wave.int16Samples.push_back(static_cast<std::int16_t>(i % 2 == 0 ? i + 1 : -(i + 1)));
      }
      samples = std::as_bytes(std::span(wave.int16Samples));
    }
    const std::size_t recordSize = sizeof(VQScopeWaveHeader) + samples.size();
    ASSERT_EQ(kEventHeader + recordSize, 2048u + c.past);
    convert(wave);
    expectRecordOf(wave, samples);
    EXPECT_EQ(event->allocatedSize, 4096u);
  }
}

// ---- PWA waves ----

// A wave of `bins` bins whose header fields and bin fields hold values of their own.
CorePwaWave pwaWave(std::uint32_t bins) {
  CorePwaWave wave;
  wave.timestamp = 0x2122232425262728;
  wave.samplecount = 0x131323334;  // samples that went into the histogram, not its bins
  wave.frequency = 1234.56;
  wave.inputselect = 0x41000041;
  wave.oscselect = 0x42000042;
  wave.harmonic = 0x43000043;
  wave.type = 0x51;
  wave.mode = 0x52;
  wave.overflow = 0x53;
  wave.commensurable = 0x54;
  for (std::uint32_t i = 0; i < bins; ++i) {
    PwaBin bin;
    bin.binphase = 0.1 + i;
    bin.x = 1000.3 + i;
    bin.y = -2000.7 - i;
    bin.countbin = 0x10000 + i;
    wave.bins.push_back(bin);
  }
  return wave;
}

// 48 bins: 472 + 48 + 48 x 32 bytes end 8 bytes past a 2048-byte block (47 bins fit it). Every
// field is read back, the second time from a block refilled after all its bytes were set, so
// that the header's zero word is seen written.
TEST_F(WaveRecords, APwaWaveJustPastABlockEdgeHoldsEveryFieldInTheLargerBlock) {
  const CorePwaWave wave = pwaWave(48);
  ASSERT_EQ(kEventHeader + 48 + 48 * 32, 2048u + 8);
  ASSERT_LE(kEventHeader + 48 + 47 * 32, 2048u);
  const auto expectRecord = [&] {
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->valueType, 8u);
    EXPECT_EQ(event->count, 1u);
    EXPECT_EQ(event->allocatedSize, 4096u);
    EXPECT_EQ(at<std::uint64_t>(0), wave.timestamp);
    EXPECT_EQ(at<std::uint64_t>(8), wave.samplecount);
    EXPECT_EQ(at<std::uint32_t>(16), wave.inputselect);
    EXPECT_EQ(at<std::uint32_t>(20), wave.oscselect);
    EXPECT_EQ(at<std::uint32_t>(24), wave.harmonic);
    EXPECT_EQ(at<std::uint32_t>(28), 48u);
    EXPECT_EQ(at<double>(32), wave.frequency);
    EXPECT_EQ(at<std::uint8_t>(40), wave.type);
    EXPECT_EQ(at<std::uint8_t>(41), wave.mode);
    EXPECT_EQ(at<std::uint8_t>(42), wave.overflow);
    EXPECT_EQ(at<std::uint8_t>(43), wave.commensurable);
    EXPECT_TRUE(zeroBytes(44, 4));
    for (std::size_t i = 0; i < wave.bins.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t bin = 48 + 32 * i;
      EXPECT_EQ(at<double>(bin), wave.bins[i].binphase);
      EXPECT_EQ(at<double>(bin + 8), wave.bins[i].x);
      EXPECT_EQ(at<double>(bin + 16), wave.bins[i].y);
      EXPECT_EQ(at<std::uint32_t>(bin + 24), wave.bins[i].countbin);
    }
  };
  convert(wave);
  expectRecord();
  VQModuleEvent* const block = event;
  std::memset(event->value, 0xA5, event->allocatedSize - kEventHeader);
  convert(wave);
  EXPECT_EQ(event, block);
  expectRecord();
}

// ---- Advisor waves ----

TEST_F(WaveRecords, AnAdvisorRecordHoldsEveryHeaderFieldAndPoint) {
  CoreAdvisorWave wave(7 /* type */, 3 /* option */, {1.1, 2.1}, {-3.3, -4.3}, {5.7, 6.7});
  wave.timestamp = 0x4142434445464748;
  wave.headerValue = 0x1122334455667788;
  convert(wave);
  expectWaveStart(66, wave.timestamp, 2, {3 /* option */, 7 /* type */, 0, 0});
  EXPECT_TRUE(zeroBytes(offsetof(VQAdvisorWaveHeader, reserved0), 6));
  EXPECT_EQ(at<std::uint64_t>(offsetof(VQAdvisorWaveHeader, headerValue)), wave.headerValue);
  for (std::size_t point = 0; point < 2; ++point) {
    SCOPED_TRACE(point);
    const std::size_t start = sizeof(VQAdvisorWaveHeader) + sizeof(VQAdvisorPoint) * point;
    EXPECT_EQ(at<double>(start + offsetof(VQAdvisorPoint, grid)), wave.signals.at("grid")[point]);
    EXPECT_EQ(at<double>(start + offsetof(VQAdvisorPoint, x)), wave.signals.at("x")[point]);
    EXPECT_EQ(at<double>(start + offsetof(VQAdvisorPoint, y)), wave.signals.at("y")[point]);
  }
}

// ---- Spectrum waves ----

CoreSpectrumWave spectrumWave(std::uint64_t points) {
  CoreSpectrumWave wave(1, points);
  wave.timestamp = 0x5152535455565758;  // beyond 32 bits
  wave.option = 3;
  wave.spectrumMode = 2;
  wave.window = 4;
  wave.bandwidth = 1.1;
  wave.rate = 2.2;
  wave.center = 3.3;
  wave.resolution = 4.4;
  wave.aliasingReject = 5.6;
  wave.nenbw = 6.7;
  wave.overlap = 0.3;
  double value = 0.1;
  for (auto& [name, values] : wave.signals) {
    for (double& v : values) v = (value += 1.0);
  }
  return wave;
}

TEST_F(WaveRecords, ASpectrumHoldsItsHeaderAndPoints) {
  const CoreSpectrumWave wave = spectrumWave(3);
  convert(wave);
  expectWaveStart(65, wave.timestamp, 3, {3 /* option */, 1 /* type */, 2 /* spectrum mode */, 4 /* window */});
  EXPECT_TRUE(zeroBytes(20, 4));
  const double header[] = {1.1, 2.2, 3.3, 4.4, 5.6, 6.7, 0.3};
  for (std::size_t i = 0; i < std::size(header); ++i) EXPECT_EQ(at<double>(24 + 8 * i), header[i]) << i;
  EXPECT_TRUE(zeroBytes(80, 8));
  const std::vector<std::string> fields = words("grid filter x y r");
  for (std::size_t point = 0; point < 3; ++point) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      EXPECT_EQ(at<double>(88 + 40 * point + 8 * f), wave.signals.at(fields[f])[point]) << point << " " << fields[f];
    }
  }
}

TEST_F(WaveRecords, AnEmptySpectrumIsItsHeader) {
  convert(CoreSpectrumWave());
  EXPECT_EQ(event->valueType, 65u);
  EXPECT_EQ(at<std::uint64_t>(8), 0u);
  EXPECT_EQ(event->allocatedSize, 1024u);
}

TEST_F(WaveRecords, ASpectrumWithAShortSignalIsRefused) {
  CoreSpectrumWave wave = spectrumWave(3);
  wave.signals.at("r").resize(2);
  expectRefused(wave, VQ_ERROR_COMMAND, "The signal 'r' of a spectrum wave holds 2 values for its 3 points.");
}

// ---- Sweeper waves ----

// The fields of each point layout in order; `flags` is 4 bytes and 4 zero bytes.
struct SweeperLayout {
  std::uint8_t format;
  std::size_t pointSize;
  const char* fields;
};

const SweeperLayout kSweeperLayouts[] = {
    {0, 48, "grid bandwidth count value stddev pwr"},
    {1, 232,
     "grid bandwidth count tc tcmeas settling settimestamp nexttimestamp x xstddev xpwr y ystddev ypwr r rstddev "
     "rpwr phase phasestddev phasepwr frequency frequencystddev frequencypwr auxin0 auxin0stddev auxin0pwr auxin1 "
     "auxin1stddev auxin1pwr"},
    {2, 288,
     "grid bandwidth count tc tcmeas settling settimestamp nexttimestamp realz realzstddev realzpwr imagz "
     "imagzstddev imagzpwr absz abszstddev abszpwr phasez phasezstddev phasezpwr frequency frequencystddev "
     "frequencypwr param0 param0stddev param0pwr param1 param1stddev param1pwr drive drivestddev drivepwr bias "
     "biasstddev biaspwr flags"},
};

// A wave of `type` whose signals hold values of their own at every point.
CoreSweeperWave sweeperWave(std::uint8_t type, std::uint64_t points) {
  CoreSweeperWave wave(type, points, 5, 2, 1);
  wave.timestamp = 0x6162636465666768;  // beyond 32 bits
  double real = 0.1;
  for (auto& [name, values] : wave.signals) {
    for (double& v : values) v = (real += 1.0);
  }
  // Counts and time stamps beyond 32 bits, as a device's time stamps soon are.
  std::int64_t integer = 0x300001000;
  for (auto& [name, values] : wave.integerSignals) {
    for (std::int64_t& v : values) v = ++integer;
  }
  // Flags beyond 32 bits: the record keeps the low ones, all of them.
  if (wave.integerSignals.contains("flags")) wave.integerSignals.at("flags") = {0x1A1B2C3D4, 0x355667788};
  return wave;
}

TEST_F(WaveRecords, ASweeperPointHoldsEverySignalOfItsSampleFormat) {
  for (const SweeperLayout& layout : kSweeperLayouts) {
    SCOPED_TRACE(static_cast<int>(layout.format));
    const CoreSweeperWave wave = sweeperWave(layout.format, 2);
    convert(wave);
    expectWaveStart(64, wave.timestamp, 2,
                    {5 /* options */, layout.format, 2 /* sweep mode */, 1 /* bandwidth mode */});
    EXPECT_TRUE(zeroBytes(20, 12));
    const std::vector<std::string> fields = words(layout.fields);
    EXPECT_EQ(fields.size() * 8, layout.pointSize);
    EXPECT_EQ(fields.size(), wave.signals.size() + wave.integerSignals.size()) << "every signal has a field";
    for (std::size_t point = 0; point < 2; ++point) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        SCOPED_TRACE(fields[f]);
        const std::size_t offset = 32 + layout.pointSize * point + 8 * f;
        if (fields[f] == "flags") {
          EXPECT_EQ(at<std::uint32_t>(offset), static_cast<std::uint32_t>(wave.integerSignals.at("flags")[point]));
          EXPECT_TRUE(zeroBytes(offset + 4, 4));
        } else if (wave.integerSignals.contains(fields[f])) {
          EXPECT_EQ(at<std::int64_t>(offset), wave.integerSignals.at(fields[f])[point]);
        } else {
          EXPECT_EQ(at<double>(offset), wave.signals.at(fields[f])[point]);
        }
      }
    }
  }
}

// TRV demodulator data is refused before the caller's event is touched.
TEST_F(WaveRecords, TrvDemodulatorSweepsAreRefusedAndTheEventIsKept) {
  convert(sweeperWave(1, 2));
  VQModuleEvent* const kept = event;
  for (const std::uint8_t format : {3, 4}) {
    SCOPED_TRACE(static_cast<int>(format));
    expectRefused(CoreSweeperWave(format, 2, 0, 0, 0), VQ_ERROR_GENERAL,
                  "Unsupported conversion of TRV demodulator data.");
    EXPECT_EQ(event, kept);
    EXPECT_EQ(event->valueType, 64u);
    EXPECT_EQ(at<std::uint8_t>(17), 1);
  }
}

TEST_F(WaveRecords, ASweeperWaveWithoutAPointLayoutIsItsHeader) {
  CoreSweeperWave wave = sweeperWave(1, 3);
  wave.type = 9;
  convert(wave);
  EXPECT_EQ(event->valueType, 64u);
  EXPECT_EQ(at<std::uint64_t>(8), 3u);
  EXPECT_EQ(at<std::uint8_t>(17), 9);
  EXPECT_EQ(event->allocatedSize, 1024u);

  convert(CoreSweeperWave());
  EXPECT_EQ(event->valueType, 64u);
  EXPECT_EQ(at<std::uint64_t>(8), 0u);
}

// Waves of one point more than the next smaller block holds: the event takes the larger block,
// and the last point, which lies past the smaller block's end, is written whole.
TEST_F(WaveRecords, AWaveThatCrossesABlockEdgeTakesTheLargerBlock) {
  // The last 8 bytes of a wave's last point: its last signal's value (the impedance point ends
  // in its flags' low 32 bits and 4 zero bytes).
  const auto lastDouble = [](const auto& signals, const char* name) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &signals.at(name).back(), 8);
    return bits;
  };
  const struct {
    const char* wave;
    std::size_t headerSize;
    std::size_t pointSize;
    std::uint64_t points;
    std::size_t block;
    std::function<std::uint64_t()> convertAndLast;
  } cases[] = {
      {"sweeper, one value", 32, 48, 11, 2048,
       [&] {
         const CoreSweeperWave wave = sweeperWave(0, 11);
         convert(wave);
         return lastDouble(wave.signals, "pwr");
       }},
      {"sweeper, demodulator", 32, 232, 7, 4096,
       [&] {
         const CoreSweeperWave wave = sweeperWave(1, 7);
         convert(wave);
         return lastDouble(wave.signals, "auxin1pwr");
       }},
      {"sweeper, impedance", 32, 288, 2, 2048,
       [&] {
         const CoreSweeperWave wave = sweeperWave(2, 2);
         convert(wave);
         return std::uint64_t{static_cast<std::uint32_t>(wave.integerSignals.at("flags").back())};
       }},
      {"spectrum", 88, 40, 12, 2048,
       [&] {
         const CoreSpectrumWave wave = spectrumWave(12);
         convert(wave);
         return lastDouble(wave.signals, "r");
       }},
      {"advisor", 32, 24, 22, 2048,
       [&] {
         std::vector<double> grid(22), x(22), y(22);
         for (std::size_t i = 0; i < 22; ++i) {
           grid[i] = static_cast<double>(i);
           x[i] = 0.5 * static_cast<double>(i);
           y[i] = -0.25 * static_cast<double>(i);
         }
         const CoreAdvisorWave wave(4, 1, grid, x, y);
         convert(wave);
         return lastDouble(wave.signals, "y");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wave);
    const std::size_t recordSize = c.headerSize + c.points * c.pointSize;
    ASSERT_GT(kEventHeader + recordSize, c.block / 2) << "the wave must not fit the smaller block";
    ASSERT_LE(kEventHeader + recordSize - c.pointSize, c.block / 2) << "one point less must fit it";
    if (event != nullptr) repository.release(std::exchange(event, nullptr));
    const std::uint64_t last = c.convertAndLast();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->allocatedSize, c.block);
    EXPECT_EQ(at<std::uint64_t>(8), c.points);
    EXPECT_EQ(at<std::uint64_t>(recordSize - 8), last);
  }
}

TEST_F(WaveRecords, ASweeperWaveWithAShortOrMissingSignalIsRefused) {
  CoreSweeperWave shortCount = sweeperWave(2, 3);
  shortCount.integerSignals.at("count").resize(1);
  expectRefused(shortCount, VQ_ERROR_COMMAND, "The signal 'count' of a sweeper wave holds 1 values for its 3 points.");
  CoreSweeperWave missing = sweeperWave(1, 3);
  missing.signals.erase("auxin1pwr");
  expectRefused(missing, VQ_ERROR_COMMAND, "The signal 'auxin1pwr' of a sweeper wave holds 0 values");
}

}  // namespace
}  // namespace orvane
