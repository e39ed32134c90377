#include "simserver/sim_value.hpp"

#include <algorithm>
#include <cmath>

#include "binmsg/byte_order.hpp"

namespace orvane::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::appendLittle;

// Frame data per vector frame: the frame length field is 16 bits wide and includes the 32
// header bytes; a multiple of 16 keeps every frame offset a whole number of elements and of
// 32-bit words.
constexpr std::size_t kFrameDataBytes = 65472;

Bytes valueHeader(std::uint16_t valueType, std::uint32_t count, const std::string& path) {
  Bytes out;
  out.reserve(8 + path.size() + 64);
  appendLittle(out, valueType);
  appendLittle(out, count);
  appendLittle(out, static_cast<std::uint16_t>(path.size()));
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

void appendDemod(Bytes& out, const DemodSample& s) {
  appendLittle(out, s.timestamp);
  appendLittle(out, s.x);
  appendLittle(out, s.y);
  appendLittle(out, s.frequency);
  appendLittle(out, s.phase);
  appendLittle(out, s.bits);
  appendLittle(out, s.trigger);
  appendLittle(out, s.auxin0);
  appendLittle(out, s.auxin1);
}

void encodeVector(const std::string& path, const VectorValue& vector, std::uint64_t timestamp,
                  std::vector<Bytes>& payloads) {
  const std::uint16_t valueType = vector.resultLogger ? value_type::resultLoggerVector : value_type::vector;
  if (vector.transferError) {
    Bytes out = valueHeader(valueType, 1, path);
    appendLittle(out, timestamp);
    appendLittle(out, std::uint16_t{0});  // a frame of length 0: the transfer failed
    payloads.push_back(std::move(out));
    return;
  }
  const std::size_t total = vector.data.size();
  // Frames of equal size (a multiple of 16 bytes) when the vector is to come in several blocks.
  std::size_t frameBytes = kFrameDataBytes;
  if (vector.blocks > 1) {
    const std::size_t share = (total + vector.blocks - 1) / vector.blocks;
    frameBytes = std::clamp<std::size_t>((share + 15) / 16 * 16, 16, kFrameDataBytes);
  }
  const auto frames = static_cast<std::uint32_t>(std::max<std::size_t>(1, (total + frameBytes - 1) / frameBytes));
  for (std::uint32_t n = 0; n < frames; ++n) {
    if (vector.dropLastBlock && n + 1 == frames) break;
    const std::size_t offset = n * frameBytes;
    const std::size_t length = std::min(frameBytes, total - std::min(total, offset));
    Bytes out = valueHeader(valueType, 1, path);
    appendLittle(out, timestamp);
    appendLittle(out, static_cast<std::uint16_t>(32 + length));
    appendLittle(out, frames);
    appendLittle(out, n);
    appendLittle(out, static_cast<std::uint32_t>(vector.elementType));
    appendLittle(out, static_cast<std::uint32_t>(total));
    appendLittle(out, std::uint32_t{0});  // no transfer error
    appendLittle(out, static_cast<std::uint32_t>(offset / 4));
    appendLittle(out, std::uint32_t{0});
    appendLittle(out, std::uint32_t{0});  // no extra header
    out.insert(out.end(), vector.data.begin() + static_cast<std::ptrdiff_t>(offset),
               vector.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    payloads.push_back(std::move(out));
  }
}

// The TRV demodulator vector layout: a 48-byte extra header (version 0.1) in front of pairs
// of 64-bit integers.
constexpr std::size_t kTrvHeaderBytes = 48;
constexpr std::size_t kTrvSampleBytes = 16;
constexpr std::size_t kTrvSamplesPerVector = (kFrameDataBytes - kTrvHeaderBytes) / kTrvSampleBytes;
constexpr double kTrvScaling = 1.0 / (1 << 30);
static_assert(trvDemodExtraHeaderInfo == (kTrvHeaderBytes / 4 | 0x01u << 16));

Bytes trvDemodVector(const std::string& path, std::span<const DemodSample> samples) {
  const Bytes data = trvDemodVectorData(samples);
  const auto total = static_cast<std::uint32_t>(data.size());
  Bytes out = valueHeader(value_type::trvDemodVector, 1, path);
  appendLittle(out, samples.back().timestamp);
  appendLittle(out, static_cast<std::uint16_t>(32 + total));
  appendLittle(out, std::uint32_t{1});  // one frame
  appendLittle(out, std::uint32_t{0});
  appendLittle(out, std::uint32_t{3});  // 64-bit elements
  appendLittle(out, total);
  appendLittle(out, std::uint32_t{0});  // no transfer error
  appendLittle(out, std::uint32_t{0});  // at offset 0
  appendLittle(out, std::uint32_t{0});
  appendLittle(out, trvDemodExtraHeaderInfo);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

Bytes trvDemodVectorData(std::span<const DemodSample> samples) {
  Bytes out;
  out.reserve(kTrvHeaderBytes + samples.size() * kTrvSampleBytes);
  appendLittle(out, samples.front().timestamp);
  appendLittle(out, std::uint32_t{1});  // one sample at the maximum rate
  out.resize(out.size() + 20, 0);
  appendLittle(out, kTrvScaling);
  out.resize(out.size() + 8, 0);
  for (const DemodSample& sample : samples) {
    appendLittle(out, static_cast<std::int64_t>(std::llround(sample.x / kTrvScaling)));
    appendLittle(out, static_cast<std::int64_t>(std::llround(sample.y / kTrvScaling)));
  }
  return out;
}

std::vector<std::span<const DemodSample>> trvDemodRuns(std::span<const DemodSample> samples,
                                                       std::uint64_t ticksPerSample) {
  std::vector<std::span<const DemodSample>> runs;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= samples.size(); ++i) {
    const bool split = i == samples.size() || i - start == kTrvSamplesPerVector ||
                       samples[i].timestamp != samples[i - 1].timestamp + ticksPerSample;
    if (!split) continue;
    runs.push_back(samples.subspan(start, i - start));
    start = i;
  }
  return runs;
}

Bytes demodSampleRecords(std::span<const DemodSample> samples) {
  Bytes out;
  out.reserve(samples.size() * 64);
  for (const DemodSample& sample : samples) appendDemod(out, sample);
  return out;
}

void encodeTrvDemodVectors(const std::string& path, const std::vector<DemodSample>& samples,
                           std::uint64_t ticksPerSample, std::vector<Bytes>& payloads) {
  for (const auto run : trvDemodRuns(samples, ticksPerSample)) payloads.push_back(trvDemodVector(path, run));
}

std::size_t vectorElementBytes(std::uint8_t elementType) noexcept {
  switch (elementType) {
    case 0:
    case 6:
      return 1;
    case 1:
      return 2;
    case 2:
    case 4:
      return 4;
    case 3:
    case 5:
    case 7:
      return 8;
    case 8:
      return 16;
    default:
      return 0;
  }
}

void encodeValueMessages(const std::string& path, const SimValue& value, std::uint64_t timestamp,
                         std::vector<Bytes>& payloads) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) {
    Bytes out = valueHeader(value_type::timedInteger, 1, path);
    appendLittle(out, timestamp);
    appendLittle(out, *v);
    payloads.push_back(std::move(out));
  } else if (const auto* d = std::get_if<double>(&value)) {
    Bytes out = valueHeader(value_type::timedDouble, 1, path);
    appendLittle(out, timestamp);
    appendLittle(out, *d);
    payloads.push_back(std::move(out));
  } else if (const auto* c = std::get_if<std::complex<double>>(&value)) {
    Bytes out = valueHeader(value_type::complex, 1, path);
    appendLittle(out, timestamp);
    appendLittle(out, c->real());
    appendLittle(out, c->imag());
    payloads.push_back(std::move(out));
  } else if (const auto* b = std::get_if<ByteValue>(&value)) {
    Bytes out = valueHeader(value_type::timedBytes, 1, path);
    appendLittle(out, timestamp);
    appendLittle(out, static_cast<std::uint32_t>(b->bytes.size()));
    out.insert(out.end(), b->bytes.begin(), b->bytes.end());
    payloads.push_back(std::move(out));
  } else if (const auto* vec = std::get_if<VectorValue>(&value)) {
    encodeVector(path, *vec, timestamp, payloads);
  } else if (const auto* s = std::get_if<DemodSample>(&value)) {
    payloads.push_back(encodeDemodSamples(path, {*s}));
  } else if (const auto* shot = std::get_if<ScopeShot>(&value)) {
    payloads.insert(payloads.end(), shot->messages.begin(), shot->messages.end());
  }
}

Bytes encodeDemodSamples(const std::string& path, const std::vector<DemodSample>& samples) {
  Bytes out = valueHeader(value_type::demodSample, static_cast<std::uint32_t>(samples.size()), path);
  out.reserve(out.size() + samples.size() * 64);
  for (const DemodSample& s : samples) appendDemod(out, s);
  return out;
}

Bytes encodeImpedanceSamples(const std::string& path, const std::vector<DemodSample>& samples) {
  Bytes out = valueHeader(value_type::impedanceSample, static_cast<std::uint32_t>(samples.size()), path);
  out.reserve(out.size() + samples.size() * 80);
  for (const DemodSample& s : samples) {
    appendLittle(out, s.timestamp);
    appendLittle(out, s.x);
    appendLittle(out, s.y);
    appendLittle(out, s.frequency);
    appendLittle(out, s.phase);
    appendLittle(out, s.bits);
    appendLittle(out, s.trigger);
    appendLittle(out, s.auxin0);
    appendLittle(out, s.auxin1);
    appendLittle(out, 0.0);  // drive
    appendLittle(out, 0.0);  // bias
  }
  return out;
}

Bytes encodeSampleRecords(const std::string& path, std::span<const DemodSample> samples, SampleRecord record) {
  if (record == SampleRecord::demod) return encodeDemodSamples(path, {samples.begin(), samples.end()});
  if (record == SampleRecord::impedance) return encodeImpedanceSamples(path, {samples.begin(), samples.end()});
  const auto count = static_cast<std::uint32_t>(samples.size());
  Bytes out;
  switch (record) {
    case SampleRecord::auxIn:
      out = valueHeader(value_type::auxInSample, count, path);
      for (const DemodSample& s : samples) {
        appendLittle(out, s.timestamp);
        appendLittle(out, s.x);
        appendLittle(out, s.y);
      }
      break;
    case SampleRecord::dio:
      out = valueHeader(value_type::dioSample, count, path);
      for (const DemodSample& s : samples) {
        appendLittle(out, s.timestamp);
        appendLittle(out, s.bits);
        appendLittle(out, std::uint32_t{0});
      }
      break;
    case SampleRecord::counter:
      out = valueHeader(value_type::counterSample, count, path);
      for (const DemodSample& s : samples) {
        appendLittle(out, s.timestamp);
        appendLittle(out, s.counter);
        appendLittle(out, s.trigger);
      }
      break;
    case SampleRecord::trigger:
      out = valueHeader(value_type::triggerSample, count, path);
      for (const DemodSample& s : samples) {
        appendLittle(out, s.timestamp);
        appendLittle(out, s.timestamp);  // sample tick
        appendLittle(out, s.trigger);
        appendLittle(out, std::uint32_t{0});  // missed triggers
        appendLittle(out, std::uint32_t{0});  // AWG triggers
        appendLittle(out, s.bits);            // DIO
        appendLittle(out, std::uint32_t{0});  // sequence index
        appendLittle(out, std::uint32_t{0});
      }
      break;
    case SampleRecord::demod:
    case SampleRecord::impedance:
      break;
  }
  return out;
}

const char* kindName(const SimValue& value) noexcept {
  static constexpr const char* names[] = {"integer", "double", "complex", "bytes", "vector", "demod", "scope"};
  if (const auto* b = std::get_if<ByteValue>(&value); b != nullptr && b->text) return "text";
  return names[value.index()];
}

}  // namespace orvane::sim
