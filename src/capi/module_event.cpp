#include "capi/module_event.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "foundation/exceptions.hpp"
#include "modules/framework/pointer_repository.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "orvane/vqapi.h"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"

namespace orvane {
namespace {

// Little-endian stores into the data area; records have no alignment there.
template <class V>
void put(std::uint8_t* at, V value) {
  std::memcpy(at, &value, sizeof value);
}

// At most `width - 1` bytes of `text`, zero-padded to `width`: C callers may read it as a
// terminated string.
void putText(char* at, std::size_t width, const std::string& text) {
  const std::size_t length = std::min(text.size(), width - 1);
  std::memcpy(at, text.data(), length);
  std::memset(at + length, 0, width - length);
}

void copyHeader(VQChunkHeader& to, const ChunkHeader& from) {
  to.systemTime = from.systemTime;
  to.createdTimeStamp = from.createdTimestamp;
  to.changedTimeStamp = from.changedTimestamp;
  to.flags = from.flags;
  to.moduleFlags = from.moduleFlags;
  to.status = from.status;
  to.chunkSizeBytes = from.chunkSizeBytes;
  to.triggerNumber = from.triggerNumber;
  putText(to.name, sizeof to.name, from.name);
  to.groupIndex = from.groupIndex;
  to.color = from.color;
  to.activeRow = from.activeRow;
  to.gridRows = from.gridRows;
  to.gridCols = from.gridCols;
  to.gridMode = from.gridMode;
  to.gridOperation = from.gridOperation;
  to.gridDirection = from.gridDirection;
  to.gridRepetitions = from.gridRepetitions;
  to.gridColDelta = from.gridColDelta;
  to.gridColOffset = from.gridColOffset;
  to.gridRowDelta = from.gridRowDelta;
  to.gridRowOffset = from.gridRowOffset;
  to.bandwidth = from.bandwidth;
  to.center = from.center;
  to.nenbw = from.nenbw;
}

// Resets the fixed part of a block of `size` bytes; the data area keeps what it holds.
void resetFixedPart(VQModuleEvent* event, std::size_t size) {
  event->allocatedSize = size;
  event->header = &event->chunkHeader;
  event->valueType = 0;
  event->count = 0;
  event->value = reinterpret_cast<std::uint8_t*>(event) + CoreNodeToVQModuleEventVisitor::kHeaderSize;
  std::memset(&event->chunkHeader, 0, sizeof event->chunkHeader);
}

std::uint32_t recordCount(std::size_t samples) {
  if (samples > std::numeric_limits<std::uint32_t>::max()) ORVANE_THROW(ApiCommandException());
  return static_cast<std::uint32_t>(samples);
}

// Result kinds whose C records this library does not write; refused before the event is touched.
[[noreturn]] void refuseWaveKind(const char* kind) {
  ORVANE_THROW(ClientException("VQAPICommandException", VQ_ERROR_COMMAND,
                               std::string("Module events of ") + kind + " results are not supported."));
}

}  // namespace

CoreNodeToVQModuleEventVisitor::CoreNodeToVQModuleEventVisitor(const CoreNodeTree::value_type& entry,
                                                               std::uint64_t chunkIndex, VQModuleEvent*& event,
                                                               PointerRepository& repository, ChunkCursor& cursor)
    : entry_(entry), chunkIndex_(chunkIndex), event_(event), repository_(repository), cursor_(cursor) {}

std::size_t CoreNodeToVQModuleEventVisitor::blockSizeFor(std::uint64_t dataBytes) {
  if (dataBytes > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
  const std::size_t needed = static_cast<std::size_t>(dataBytes) + kHeaderSize;
  std::size_t size = kMinimumBlock;
  while (size < needed) size *= 2;
  return size;
}

std::uint8_t* CoreNodeToVQModuleEventVisitor::updateEventSize(std::uint64_t dataBytes, const ChunkHeader* header) {
  const std::size_t size = blockSizeFor(dataBytes);
  if (event_ != nullptr && !repository_.contains(event_)) throw std::bad_alloc();
  if (event_ == nullptr || event_->allocatedSize < size) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    // The old block goes only once the new one exists: a failed allocation leaves the caller's
    // pointer valid.
    if (event_ != nullptr) repository_.release(event_);
    repository_.track(block, &std::free);
    event_ = static_cast<VQModuleEvent*>(block);
    resetFixedPart(event_, size);
  } else {
    resetFixedPart(event_, event_->allocatedSize);
  }
  putText(event_->path, sizeof event_->path, entry_.first);
  if (header != nullptr) copyHeader(event_->chunkHeader, *header);
  return static_cast<std::uint8_t*>(event_->value);
}

void CoreNodeToVQModuleEventVisitor::finish(std::uint32_t valueType, std::uint32_t count) {
  event_->valueType = valueType;
  event_->count = count;
}

template <class T>
const auto& CoreNodeToVQModuleEventVisitor::chunkOf(const vqData<T>& node) {
  using Position = typename vqData<T>::ChunkList::const_iterator;
  const auto& chunks = node.chunks();
  if (chunks.empty()) ORVANE_THROW(ApiCommandException());
  if (chunkIndex_ >= chunks.size()) {
    ORVANE_THROW(VQException("Chunk index " + std::to_string(chunkIndex_) + " is beyond the " +
                                 std::to_string(chunks.size()) + " chunks of node " + entry_.first + ".",
                             VQ_ERROR_INVALID_ARGUMENT));
  }
  const auto index = static_cast<std::ptrdiff_t>(chunkIndex_);
  const auto size = static_cast<std::ptrdiff_t>(chunks.size());
  // The nearest starting point: the oldest chunk, the end, or where the last read was.
  Position position = chunks.begin();
  std::ptrdiff_t steps = index;
  if (size - index < steps) {
    position = chunks.end();
    steps = index - size;
  }
  const Position* last = std::any_cast<Position>(&cursor_.position);
  if (last != nullptr && cursor_.node.get() == &node && cursor_.chunkCount == chunks.size()) {
    const std::ptrdiff_t fromLast = index - static_cast<std::ptrdiff_t>(cursor_.index);
    if (std::abs(fromLast) < std::abs(steps)) {
      position = *last;
      steps = fromLast;
    }
  }
  std::advance(position, steps);
  cursor_.node = std::shared_ptr<const VqNode>(entry_.second, &node);
  cursor_.index = chunkIndex_;
  cursor_.chunkCount = chunks.size();
  cursor_.position = position;
  return **position;
}

template <class T, class Write>
void CoreNodeToVQModuleEventVisitor::convertRecords(const vqData<T>& node, std::uint32_t valueType,
                                                    std::size_t stride, Write write) {
  const auto& chunk = chunkOf(node);
  const std::uint32_t count = recordCount(chunk.data.size());
  std::uint8_t* at = updateEventSize(static_cast<std::uint64_t>(count) * stride, chunk.header.get());
  for (const T& record : chunk.data) {
    write(record, at);
    at += stride;
  }
  finish(valueType, count);
}

// ---- Sample records ----

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreDemodSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_DEMOD_SAMPLE, 64, [](const CoreDemodSample& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.x);
    put(at + 16, s.y);
    put(at + 24, s.frequency);
    put(at + 32, s.phase);
    put(at + 40, s.bits);
    put(at + 44, s.trigger);
    put(at + 48, s.auxin0);
    put(at + 56, s.auxin1);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreAuxInSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_AUXIN_SAMPLE, 24, [](const CoreAuxInSample& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.ch0);
    put(at + 16, s.ch1);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreDioSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_DIO_SAMPLE, 16, [](const CoreDioSample& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.bits);
    put(at + 12, std::uint32_t{0});
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreDouble>& node) {
  if (node.timestamped()) {
    convertRecords(node, VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, 16, [](const CoreDouble& s, std::uint8_t* at) {
      put(at, s.timestamp);
      put(at + 8, s.value);
    });
  } else {
    convertRecords(node, VQ_VALUE_TYPE_DOUBLE, 8, [](const CoreDouble& s, std::uint8_t* at) { put(at, s.value); });
  }
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreInteger>& node) {
  if (node.timestamped()) {
    convertRecords(node, VQ_VALUE_TYPE_TIMESTAMPED_INTEGER, 16, [](const CoreInteger& s, std::uint8_t* at) {
      put(at, s.timestamp);
      put(at + 8, s.value);
    });
  } else {
    convertRecords(node, VQ_VALUE_TYPE_INTEGER, 8, [](const CoreInteger& s, std::uint8_t* at) { put(at, s.value); });
  }
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreComplex>& node) {
  convertRecords(node, VQ_VALUE_TYPE_COMPLEX, 24, [](const CoreComplex& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.real);
    put(at + 16, s.imag);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreCounterSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_COUNTER_SAMPLE, 16, [](const CoreCounterSample& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.counter);
    put(at + 12, s.trigger);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreTriggerSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_TRIGGER_SAMPLE, 40, [](const CoreTriggerSample& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.sampleTick);
    put(at + 16, s.trigger);
    put(at + 20, s.missedTriggers);
    put(at + 24, s.awgTrigger);
    put(at + 28, s.dio);
    put(at + 32, s.sequenceIndex);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreImpedanceSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_IMPEDANCE_SAMPLE, 80, [](const CoreImpedanceSample& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.realz);
    put(at + 16, s.imagz);
    put(at + 24, s.frequency);
    put(at + 32, s.phase);
    put(at + 40, s.flags);
    put(at + 44, s.trigger);
    put(at + 48, s.param0);
    put(at + 56, s.param1);
    put(at + 64, s.drive);
    put(at + 72, s.bias);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreAsyncReply>& node) {
  convertRecords(node, VQ_VALUE_TYPE_ASYNC_REPLY, 24, [](const CoreAsyncReply& s, std::uint8_t* at) {
    put(at, s.timestamp);
    put(at + 8, s.sampletimestamp);
    put(at + 16, s.command);
    put(at + 18, static_cast<std::uint16_t>(s.resultcode));
    put(at + 20, s.tag);
  });
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreTreeChange>& node) {
  if (node.timestamped()) {
    convertRecords(node, VQ_VALUE_TYPE_TREE_CHANGE, 48, [](const CoreTreeChange& s, std::uint8_t* at) {
      put(at, s.timestamp);
      put(at + 8, s.action);
      putText(reinterpret_cast<char*>(at + 12), 32, s.name);
    });
  } else {
    convertRecords(node, VQ_VALUE_TYPE_TREE_CHANGE_V1, 36, [](const CoreTreeChange& s, std::uint8_t* at) {
      put(at, s.action);
      putText(reinterpret_cast<char*>(at + 4), 32, s.name);
    });
  }
}

// ---- Texts: one value per chunk ----

void CoreNodeToVQModuleEventVisitor::visit(const vqData<std::string>& node) {
  const auto& chunk = chunkOf(node);
  if (chunk.data.size() != 1) ORVANE_THROW(ApiCommandException());
  const std::string& text = chunk.data.front();
  const std::uint32_t length = recordCount(text.size());
  // The text up to its first zero byte, zero-filled to its full length.
  const std::size_t copied = std::min<std::size_t>(text.size(), std::strlen(text.c_str()));
  const bool stamped = node.timestamped();
  std::uint8_t* at = updateEventSize(std::uint64_t{length} + (stamped ? 16 : 4), chunk.header.get());
  if (stamped) {
    put(at, chunk.continuousTime.lastTimestamp);
    at += 8;
  }
  put(at, length);
  std::memcpy(at + 4, text.data(), copied);
  std::memset(at + 4 + copied, 0, length - copied);
  finish(stamped ? VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY : VQ_VALUE_TYPE_BYTE_ARRAY, 1);
}

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreString>& node) {
  const auto& chunk = chunkOf(node);
  if (chunk.data.size() != 1) ORVANE_THROW(ApiCommandException());
  const CoreString& value = chunk.data.front();
  const std::uint32_t length = recordCount(value.value.size());
  const bool stamped = node.timestamped();
  std::uint8_t* at = updateEventSize(std::uint64_t{length} + (stamped ? 16 : 4), chunk.header.get());
  if (stamped) {
    put(at, value.timestamp);
    at += 8;
  }
  put(at, length);
  if (length > 0) std::memcpy(at + 4, value.value.data(), length);
  finish(stamped ? VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY : VQ_VALUE_TYPE_BYTE_ARRAY, 1);
}

// ---- Waves ----

// The record is sized from the bins it holds: the wave's sample count counts the samples that
// went into the histogram, not its bins.
void CoreNodeToVQModuleEventVisitor::visit(const vqData<CorePwaWave>& node) {
  const auto& chunk = chunkOf(node);
  if (chunk.data.size() != 1) ORVANE_THROW(ApiCommandException());
  const CorePwaWave& wave = chunk.data.front();
  const std::uint32_t bins = recordCount(wave.bins.size());
  std::uint8_t* at = updateEventSize(48 + std::uint64_t{bins} * 32, chunk.header.get());
  put(at, wave.timestamp);
  put(at + 8, wave.samplecount);
  put(at + 16, wave.inputselect);
  put(at + 20, wave.oscselect);
  put(at + 24, wave.harmonic);
  put(at + 28, bins);
  put(at + 32, wave.frequency);
  put(at + 40, wave.type);
  put(at + 41, wave.mode);
  put(at + 42, wave.overflow);
  put(at + 43, wave.commensurable);
  put(at + 44, std::uint32_t{0});
  at += 48;
  for (const PwaBin& bin : wave.bins) {
    put(at, bin.binphase);
    put(at + 8, bin.x);
    put(at + 16, bin.y);
    put(at + 24, bin.countbin);
    at += 32;
  }
  finish(VQ_VALUE_TYPE_PWA_WAVE, 1);
}
void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreScopeWave>&) { refuseWaveKind("scope wave"); }
// Points of grid, x and y; a wave whose signals hold fewer values than its sample count is
// refused rather than read past their ends.
void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreAdvisorWave>& node) {
  const auto& chunk = chunkOf(node);
  if (chunk.data.size() != 1) ORVANE_THROW(ApiCommandException());
  const CoreAdvisorWave& wave = chunk.data.front();
  const DoubleSignals::const_iterator signals[] = {wave.signals.find("grid"), wave.signals.find("x"),
                                                   wave.signals.find("y")};
  for (const auto& signal : signals) {
    if (signal == wave.signals.end() || signal->second.size() < wave.sampleCount) {
      ORVANE_THROW(ApiCommandException());
    }
  }
  if (wave.sampleCount > std::numeric_limits<std::uint64_t>::max() / 48) ORVANE_THROW(ApiCommandException());
  std::uint8_t* at = updateEventSize(32 + wave.sampleCount * 24, chunk.header.get());
  put(at, wave.timestamp);
  put(at + 8, wave.sampleCount);
  // The header bytes after the sample count: the two creation values, six zero bytes, then the
  // uninterpreted header value.
  put(at + 16, wave.option);
  put(at + 17, wave.type);
  std::memset(at + 18, 0, 6);
  put(at + 24, wave.headerValue);
  at += 32;
  for (std::uint64_t point = 0; point < wave.sampleCount; ++point) {
    for (const auto& signal : signals) {
      put(at, signal->second[point]);
      at += 8;
    }
  }
  finish(VQ_VALUE_TYPE_ADVISOR_WAVE, 1);
}
void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreSpectrumWave>&) { refuseWaveKind("spectrum wave"); }
void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreSweeperWave>&) { refuseWaveKind("sweeper wave"); }

// ---- Vectors leave the caller's event as it is ----

void CoreNodeToVQModuleEventVisitor::visit(const vqData<CoreVectorData>&) {}
void CoreNodeToVQModuleEventVisitor::visit(const vqData<TrvDemodulatorVectorData>&) {}
void CoreNodeToVQModuleEventVisitor::visit(const vqData<TrvScopeVectorData>&) {}
void CoreNodeToVQModuleEventVisitor::visit(const vqData<TrvResultLoggerVectorData>&) {}
void CoreNodeToVQModuleEventVisitor::visit(const vqData<TrvWaveformVectorData>&) {}

// No node class holds plain 64-bit integers.
void CoreNodeToVQModuleEventVisitor::visit(const vqData<uint64_t>&) {}

void CoreNodeToVQModuleEventVisitor::visit(const VqNodeNone&) { updateEventSize(0, nullptr); }

}  // namespace orvane
