#include "modules/daq/trv_vector_unpacker.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/text_utils.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {

static_assert(TrvVectorUnpacker::kBlockSamples * sizeof(CoreDemodSample) == kMaxEventSize);

TrvVectorUnpacker::TrvVectorUnpacker(ClientSession& session) : session_(&session) {
  entries_.max_load_factor(1.0F);
  entries_.rehash(8);
}

void TrvVectorUnpacker::feed(const VQEvent& event) {
  const std::string path = getEventPath(event);
  Entry& entry = entries_[path];
  if (event.valueType != VQ_VALUE_TYPE_TRV_DEMOD_VECTOR) return;
  TrvDemodulatorVectorData& assembling = entry.vectors.back();
  if (!assembleVectorTransfer(assembling, event)) return;
  const std::string lower = toLowerAscii(path);
  assembling.setTimestampDeltaFromMaxDemodRate(session_->getMaxDemodRate(lower), session_->getTimeBase(lower));
  entry.vectors.emplace_back();
}

bool TrvVectorUnpacker::take(VQEvent& event) {
  const auto ready = std::find_if(entries_.begin(), entries_.end(),
                                  [](const auto& item) { return item.second.vectors.size() > 1; });
  if (ready == entries_.end()) return false;
  Entry& entry = ready->second;
  const TrvDemodulatorVectorData& vector = entry.vectors.front();
  const ComplexSampleView samples = vector.complexSamples();
  const std::uint64_t first = entry.emitted;
  const std::uint64_t count = std::min<std::uint64_t>(samples.count - std::min<std::uint64_t>(first, samples.count),
                                                      kBlockSamples);
  CoreDemodSample sample;
  sample.frequency = sample.phase = sample.auxin0 = sample.auxin1 = std::nan("");
  sample.bits = sample.trigger = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t i = first + k;
    const auto [x, y] = samples.integerPair(i);
    sample.timestamp = vector.firstTimestamp + i * vector.timestampDelta;
    sample.x = static_cast<double>(x) * vector.scaling;
    sample.y = static_cast<double>(y) * vector.scaling;
    std::memcpy(event.data + k * sizeof sample, &sample, sizeof sample);
  }
  event.valueType = VQ_VALUE_TYPE_DEMOD_SAMPLE;
  event.count = static_cast<std::uint32_t>(count);
  event.value = event.data;
  setEventPath(event, ready->first);
  if (first + count >= samples.count) {
    entry.vectors.pop_front();
    entry.emitted = 0;
  } else {
    entry.emitted = first + count;
  }
  return true;
}

bool TrvVectorUnpacker::consumeVectorPiece(VQEvent& event) {
  if (event.valueType != VQ_VALUE_TYPE_TRV_DEMOD_VECTOR) return false;
  clearEvent(event);
  return true;
}

std::size_t TrvVectorUnpacker::remove(const std::string& path) {
  return std::erase_if(entries_, [&](const auto& item) { return equalsIgnoringAsciiCase(item.first, path); });
}

std::size_t TrvVectorUnpacker::vectorCount(const std::string& path) const {
  for (const auto& [key, entry] : entries_) {
    if (equalsIgnoringAsciiCase(key, path)) return entry.vectors.size();
  }
  return 0;
}

}  // namespace orvane
