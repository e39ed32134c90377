#pragma once

// `appendData` of the node series: one data-server event becomes samples at the end of the
// last chunk. Part of vq_data_impl.hpp.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/exceptions.hpp"
#include "nodes/node_errors.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

namespace detail {

// Appends elements [first, first + count) of `event` to `out`, converted to T. The caller has
// checked the count against the value area (`checkedElementCount`).
template <class T>
void appendElements(std::vector<T>& out, const VQEvent& event, size_t first, size_t count) {
  if constexpr (detail::kElementIsRecord<T>) {
    if (findValueTypeInfo(event.valueType)->stride == sizeof(T)) {
      const size_t size = out.size();
      out.resize(size + count);
      std::memcpy(static_cast<void*>(out.data() + size), eventValueArea(event).data() + first * sizeof(T),
                  count * sizeof(T));
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) out.emplace_back(event, first + i);
}

}  // namespace detail

template <class T>
void vqData<T>::appendDataUnchecked(const VQEvent& event) {
  if constexpr (!EquisampledSample<T>) {
    detail::throwValueTypeMismatch(event.valueType, name());
  } else {
    const size_t n = checkedElementCount(event);
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(event.valueType) || !findValueTypeInfo(event.valueType)->timestamped) {
      detail::throwValueTypeMismatch(event.valueType, name());
    }
    Chunk& chunk = lastChunk();
    detail::appendElements(chunk.data, event, 0, n);
    chunk.continuousTime.lastTimestamp = chunk.data.back().timestamp;
    lastValue_ = chunk.data.back();
  }
}

template <class T>
void vqData<T>::appendDataEquisampled(const VQEvent& event) {
  if constexpr (!EquisampledSample<T>) {
    detail::throwValueTypeMismatch(event.valueType, name());
  } else {
    const size_t n = checkedElementCount(event);
    if (n == 0) return;
    const auto info = findValueTypeInfo(event.valueType);
    if (!detail::acceptsValueType<T>(event.valueType) || !info->timestamped) {
      detail::throwValueTypeMismatch(event.valueType, name());
    }
    Chunk& chunk = lastChunk();
    ContinuousTime& ct = chunk.continuousTime;
    if (chunk.data.empty() && chunks_.size() >= 2) {
      // A chunk started empty continues the spacing of the chunk before it.
      const ContinuousTime& previous = (*std::prev(chunks_.end(), 2))->continuousTime;
      ct.lastTimestamp = previous.lastTimestamp;
      ct.minDelta = previous.minDelta;
      ct.deltaChangePending = previous.deltaChangePending;
    }
    if (!ct.detectSampleLoss && !ct.fillHoles) {
      detail::appendElements(chunk.data, event, 0, n);
    } else {
      const TimestampView timestamps(eventValueArea(event).data(), info->stride, n);
      std::vector<uint64_t> fills;
      try {
        fills = detector_.detectSampleLoss(timestamps, ct);
      } catch (const detail::InvalidTimeDeltaException& e) {
        // A gap that is not a whole multiple of the spacing cannot be filled. The samples are
        // real data all the same: every one of them is appended, the gaps before the bad one are
        // filled, and the next block continues from this block's last timestamp.
        fills = e.timestamps;
        detector_.setPreviousTimestamp(timestamps[n - 1]);
      }
      if (fills.empty()) {
        detail::appendElements(chunk.data, event, 0, n);
      } else {
        chunk.data.reserve(chunk.data.size() + n + fills.size());
        size_t fill = 0;
        size_t i = 0;
        while (i < n) {
          for (; fill < fills.size() && fills[fill] < timestamps[i]; ++fill) {
            T placeholder{};
            placeholder.timestamp = fills[fill];
            chunk.data.push_back(placeholder);
          }
          size_t runEnd = i + 1;
          while (runEnd < n && !(fill < fills.size() && fills[fill] < timestamps[runEnd])) ++runEnd;
          detail::appendElements(chunk.data, event, i, runEnd - i);
          i = runEnd;
        }
      }
    }
    ct.lastTimestamp = chunk.data.back().timestamp;
    lastValue_ = chunk.data.back();
    if (ct.throwOnSampleLoss && ct.dataLoss) {
      ORVANE_THROW(ApiSampleLossException("Sample loss in '" + getEventPath(event) + "' detected."));
    }
  }
}

template <class T>
void vqData<T>::appendData(const VQEvent& event) {
  // Module results are never fed by events: an event handed to such a series is ignored.
  if constexpr (detail::kModuleWave<T>) {
    static_cast<void>(event);
    return;
  } else {
    appendEventData(event);
  }
}

template <class T>
void vqData<T>::appendEventData(const VQEvent& event) {
  adoptAppendOrigin(std::string_view(event.path, strnlen(event.path, sizeof event.path)));
  const size_t n = checkedElementCount(event);
  const uint32_t type = event.valueType;

  if constexpr (EquisampledSample<T>) {
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) detail::throwValueTypeMismatch(type, name());
    if (!findValueTypeInfo(type)->timestamped) {
      // Plain values without timestamps: one sample each, timestamp 0.
      Chunk& chunk = lastChunk();
      detail::appendElements(chunk.data, event, 0, n);
      lastValue_ = chunk.data.back();
      return;
    }
    if (detail::kAlwaysEquisampled<T> || equisampled()) {
      appendDataEquisampled(event);
    } else {
      appendDataUnchecked(event);
    }
  } else if constexpr (std::is_same_v<T, CoreTreeChange>) {
    if (type == VQ_VALUE_TYPE_TREE_CHANGE_V1) {
      // The old layout has no timestamps: every event advances the chunk's count by one.
      Chunk& chunk = lastChunk();
      detail::appendElements(chunk.data, event, 0, n);
      ++chunk.continuousTime.lastTimestamp;
      if (n > 0) lastValue_ = chunk.data.back();
      return;
    }
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) detail::throwValueTypeMismatch(type, name());
    Chunk& chunk = lastChunk();
    detail::appendElements(chunk.data, event, 0, n);
    chunk.continuousTime.updateLastTimestamp(chunk.data.back().timestamp);
    lastValue_ = chunk.data.back();
  } else if constexpr (std::is_same_v<T, CoreTriggerSample> || std::is_same_v<T, CoreAsyncReply>) {
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) detail::throwValueTypeMismatch(type, name());
    Chunk& chunk = lastChunk();
    detail::appendElements(chunk.data, event, 0, n);
    if constexpr (std::is_same_v<T, CoreTriggerSample>) {
      chunk.continuousTime.lastTimestamp = chunk.data.back().timestamp;
    } else {
      chunk.continuousTime.updateLastTimestamp(chunk.data.back().timestamp);
    }
    lastValue_ = chunk.data.back();
  } else if constexpr (std::is_same_v<T, CoreString> || std::is_same_v<T, std::string>) {
    // One byte array per event; an empty event carries none.
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) detail::throwValueTypeMismatch(type, name());
    Chunk& chunk = lastChunk();
    CoreString text(event, 0);
    if (type == VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY) chunk.continuousTime.updateLastTimestamp(text.timestamp);
    if constexpr (std::is_same_v<T, CoreString>) {
      chunk.data.push_back(std::move(text));
    } else {
      chunk.data.push_back(std::move(text.value));
    }
    lastValue_ = chunk.data.back();
  } else if constexpr (detail::kVectorSample<T>) {
    // A vector arrives in blocks, one per event, assembled in the last value; a complete one
    // is appended and the last value starts the next transfer empty.
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) detail::throwValueTypeMismatch(type, name());
    if (!assembleVectorTransfer(lastValue_, event)) return;
    if (chunks_.empty()) chunks_.push_back(makeChunk());
    Chunk& chunk = *chunks_.back();
    if constexpr (std::is_same_v<T, TrvWaveformVectorData>) {
      if (lastValue_.isValid()) lastValue_.convertRawWaveform();
    }
    chunk.continuousTime.updateLastTimestamp(lastValue_.timestamp);
    chunk.data.push_back(lastValue_);
    // A copy of a fresh value shares its new empty buffers and starts an idle transfer; made
    // first, so that a failed allocation leaves the last value as it was.
    const T fresh;
    std::destroy_at(&lastValue_);
    std::construct_at(&lastValue_, fresh);
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    Chunk& chunk = lastChunk();
    if (chunk.data.empty() && chunk.data.capacity() < 100) chunk.data.reserve(100);
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) ORVANE_THROW(VQException("Attempt to append non-scope event to scope data"));
    if (type == VQ_VALUE_TYPE_SCOPE_WAVE_V1) {
      // The first layout carries no timestamps: the chunk's last timestamp stays.
      chunk.data.emplace_back(event, true);
    } else {
      chunk.data.emplace_back(event, timeBase(), true);
      chunk.continuousTime.updateLastTimestamp(chunk.data.back().timestamp);
    }
  } else if constexpr (std::is_same_v<T, CorePwaWave>) {
    if (n == 0) return;
    if (!detail::acceptsValueType<T>(type)) detail::throwValueTypeMismatch(type, name());
    Chunk& chunk = lastChunk();
    chunk.data.emplace_back(event);
    chunk.continuousTime.updateLastTimestamp(chunk.data.back().timestamp);
    lastValue_ = chunk.data.back();
  } else {
    static_assert(detail::kModuleWave<T>, "no appendData for this sample type");
  }
}

}  // namespace orvane
