#pragma once

// The definitions of `vqData<T>`. Only vq_data_instances.cpp (and tests) include this file;
// everyone else uses the instances through vq_data.hpp.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "foundation/exceptions.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/grid_fill_state.hpp"
#include "nodes/node_errors.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/split_mark.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

namespace detail {

[[noreturn]] void throwDifferentNodeTypes();
[[noreturn]] void throwNotEnoughChunksToTransfer();
[[noreturn]] void throwValueTypeMismatch(uint32_t valueType, const std::string& nodeName);
void logUltraFastGrid();

// `target` as a node of type Node; a VQAPIException when it is another kind of node or null.
template <class Node>
std::shared_ptr<Node> sameTypeNode(const std::shared_ptr<VqNode>& target) {
  auto node = std::dynamic_pointer_cast<Node>(target);
  if (!node) throwDifferentNodeTypes();
  return node;
}

// `source` as a node of type Node; a VQAPIException when it is another kind of node.
template <class Node>
const Node& sameTypeNode(const VqNode& source) {
  const auto* node = dynamic_cast<const Node*>(&source);
  if (!node) throwDifferentNodeTypes();
  return *node;
}

// Timestamps compare by their signed 64-bit difference, so that ordering survives a wrap of
// the device clock: `a` lies before `bound` when bound - a, read as signed, is positive.
inline bool isBefore(uint64_t a, uint64_t bound) { return static_cast<int64_t>(bound - a) > 0; }

// The first sample in [first, last) that does not lie before `bound` (samples in time order).
template <class It>
It firstNotBefore(It first, It last, uint64_t bound) {
  return std::partition_point(first, last, [bound](const auto& s) { return isBefore(sampleTimestamp(s), bound); });
}

}  // namespace detail

template <class T>
vqData<T>::vqData(bool timestamped) : VqNode(timestamped) {}

template <class T>
vqData<T>::vqData(bool timestamped, const Chunk& chunk) : VqNode(timestamped) {
  chunks_.push_back(std::make_shared<Chunk>(chunk));
}

template <class T>
vqData<T>::vqData(bool timestamped, const T& firstValue) : VqNode(timestamped) {
  auto chunk = makeChunk();
  chunk->data.push_back(firstValue);
  chunks_.push_back(std::move(chunk));
}

template <class T>
void vqData<T>::accept(CoreNodeVisitor& visitor) const {
  // Picks the overload by its exact signature: resolving `visit(*this)` among all 25 would
  // instantiate every other node class.
  constexpr auto visit = static_cast<void (CoreNodeVisitor::*)(const vqData<T>&)>(&CoreNodeVisitor::visit);
  (visitor.*visit)(*this);
}

template <class T>
std::shared_ptr<VqNode> vqData<T>::cloneEmpty() const {
  auto clone = std::make_shared<vqData>(timestamped());
  clone->copySettingsFrom(*this);
  return clone;
}

template <class T>
std::shared_ptr<VqNode> vqData<T>::cloneWithLastChunk() const {
  auto clone = chunks_.empty() ? std::make_shared<vqData>(timestamped())
                               : std::make_shared<vqData>(timestamped(), *chunks_.back());
  clone->copySettingsFrom(*this);
  return clone;
}

template <class T>
std::shared_ptr<VqNode> vqData<T>::cloneChunksNewerThan(uint64_t timestamp) const {
  // The unbroken run of newest chunks created after `timestamp`.
  auto runBegin = chunks_.end();
  while (runBegin != chunks_.begin() && std::prev(runBegin)->get()->header->createdTimestamp > timestamp) --runBegin;
  if (runBegin == chunks_.end()) return std::make_shared<VqNodeNone>();
  auto clone = std::make_shared<vqData>(timestamped());
  clone->copySettingsFrom(*this);
  for (auto it = runBegin; it != chunks_.end(); ++it) clone->appendChunkCopy(**it);
  return clone;
}

template <class T>
bool vqData<T>::hasNoSamples() const {
  return std::all_of(chunks_.begin(), chunks_.end(), [](const auto& chunk) { return chunk->data.empty(); });
}

template <class T>
double vqData<T>::lastValueAsDouble() const {
  if constexpr (std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger>) {
    if (!chunks_.empty() && !chunks_.back()->data.empty()) return static_cast<double>(chunks_.back()->data.back().value);
    return static_cast<double>(lastValue_.value);
  } else {
    return VqNode::lastValueAsDouble();
  }
}

template <class T>
ContinuousTime vqData<T>::inheritedStatus() const {
  ContinuousTime status;
  if (!chunks_.empty()) ContinuousTime::inherit(chunks_.back()->continuousTime, status);
  return status;
}

template <class T>
void vqData<T>::setChunkCount(size_t count) {
  const ContinuousTime status = inheritedStatus();
  while (chunks_.size() < count) {
    auto chunk = makeChunk();
    ContinuousTime::inherit(status, chunk->continuousTime);
    chunks_.push_back(std::move(chunk));
  }
  while (chunks_.size() > count) chunks_.pop_front();
}

template <class T>
void vqData<T>::growBy(size_t count) {
  const ContinuousTime status = inheritedStatus();
  for (size_t i = 0; i < count; ++i) {
    auto chunk = makeChunk();
    ContinuousTime::inherit(status, chunk->continuousTime);
    chunks_.push_back(std::move(chunk));
  }
}

template <class T>
bool vqData<T>::discardSamplesBefore(uint64_t& timestamp) {
  if constexpr (!std::is_same_v<T, CoreDemodSample>) {
    return VqNode::discardSamplesBefore(timestamp);
  } else {
    Chunk& chunk = lastChunk();
    auto& data = chunk.data;
    if (data.empty()) return false;
    const uint64_t first = data.front().timestamp;
    if (timestamp < first) {
      timestamp = first;
      return false;
    }
    if (timestamp == first) return true;
    const ContinuousTime& ct = chunk.continuousTime;
    size_t keep;
    if (ct.fillHoles && ct.minDelta != 0 && !ct.invalidDelta) {
      // Filled streams are equidistant: the cut position follows from the spacing.
      const uint64_t k = (timestamp - first) / ct.minDelta;
      if (k >= data.size()) return false;
      keep = static_cast<size_t>(k);
    } else {
      auto it = std::partition_point(data.begin(), data.end(), [&](const T& s) { return s.timestamp < timestamp; });
      if (it == data.end()) return false;
      keep = static_cast<size_t>(it - data.begin());
    }
    timestamp = data[keep].timestamp;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
    return true;
  }
}

template <class T>
void vqData<T>::setThrowOnSampleLoss(bool on) {
  for (auto& chunk : chunks_) chunk->continuousTime.throwOnSampleLoss = on;
}

template <class T>
void vqData<T>::setDetectSampleLoss(bool on) {
  for (auto& chunk : chunks_) chunk->continuousTime.detectSampleLoss = on;
}

template <class T>
void vqData<T>::setFillHoles(bool on) {
  for (auto& chunk : chunks_) chunk->continuousTime.fillHoles = on;
}

template <class T>
typename vqData<T>::Chunk& vqData<T>::lastChunk() const {
  if (chunks_.empty()) throwLastDataChunkNotFound();
  return *chunks_.back();
}

template <class T>
uint64_t vqData<T>::getLastChunkMinDelta() const {
  return lastChunk().continuousTime.minDelta;
}

template <class T>
std::shared_ptr<ChunkHeader> vqData<T>::getChunkHeader(size_t index) const {
  if (index >= chunks_.size()) {
    if (chunks_.empty()) throwLastDataChunkNotFound();
    ORVANE_THROW(VQAPIException("Chunk index " + std::to_string(index) + " is beyond the " +
                                std::to_string(chunks_.size()) + " chunks of the node."));
  }
  return (*std::next(chunks_.begin(), static_cast<std::ptrdiff_t>(index)))->header;
}

template <class T>
std::shared_ptr<ChunkHeader> vqData<T>::getLastChunkHeader() const {
  return lastChunk().header;
}

template <class T>
void vqData<T>::setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) {
  Chunk& chunk = lastChunk();
  // Every chunk keeps a header: readers and writers of chunks rely on it.
  if (!header) ORVANE_THROW(VQAPIException("A chunk cannot be given an empty header."));
  chunk.header = header;
}

template <class T>
void vqData<T>::setLastContinuousTime(const ContinuousTime& status) {
  lastChunk().continuousTime = status;
}

template <class T>
void vqData<T>::shiftBuffer() {
  // With fewer than two chunks no chunk would be left to inherit from; refuse before the
  // ring loses its only chunk.
  if (chunks_.size() < 2) throwLastDataChunkNotFound();
  std::shared_ptr<Chunk> recycled = std::move(chunks_.front());
  chunks_.pop_front();
  recycled->clear();
  const Chunk& newest = *chunks_.back();
  recycled->shrink(newest.data.size());
  ContinuousTime::inherit(newest.continuousTime, recycled->continuousTime);
  chunks_.push_back(std::move(recycled));
}

template <class T>
void vqData<T>::clearLastBuffer() {
  Chunk& chunk = lastChunk();
  ContinuousTime kept;
  ContinuousTime::inherit(chunk.continuousTime, kept);
  const size_t n = chunk.data.size();
  if (n > 0) lastValue_ = chunk.data.back();
  chunk.clear();
  chunk.shrink(2 * n);
  ContinuousTime::inherit(kept, chunk.continuousTime);
}

template <class T>
std::shared_ptr<vqData<T>> vqData<T>::makeSplitNode(const Chunk& first, size_t begin, size_t end) const {
  auto part = std::make_shared<vqData>(timestamped());
  part->setTimeBase(timeBase());
  part->lastValue_ = lastValue_;
  auto chunk = makeChunk();
  chunk->continuousTime = first.continuousTime;
  chunk->resize(end - begin);
  std::copy(first.data.begin() + static_cast<std::ptrdiff_t>(begin),
            first.data.begin() + static_cast<std::ptrdiff_t>(end), chunk->data.begin());
  part->chunks_.push_back(std::move(chunk));
  return part;
}

template <class T>
void vqData<T>::split(std::vector<std::shared_ptr<VqNode>>& output, const std::vector<SplitMark>& marks,
                      const std::string& deviceId) const {
  if constexpr (std::is_same_v<T, std::string>) {
    // Texts carry no time: every part is a copy of the whole first chunk, one per pair of marks.
    if (marks.empty()) return;
    if (chunks_.empty()) ORVANE_THROW(VQAPIException("No chunk available to split."));
    for (size_t i = 0; i < (marks.size() + 1) / 2; ++i) {
      auto part = std::make_shared<vqData>(timestamped());
      part->lastValue_ = lastValue_;
      part->appendChunkCopy(*chunks_.front());
      output.push_back(std::move(part));
    }
  } else {
    if (chunks_.empty() || marks.empty()) ORVANE_THROW(VQAPIException("No chunk available to split."));
    const Chunk& first = *chunks_.front();
    const size_t end = first.data.size();
    std::vector<std::shared_ptr<VqNode>> parts;
    if (!timestamped()) {
      if (!marks.back().withholdsUntimed) parts.push_back(makeSplitNode(first, 0, end));
    } else {
      size_t position = 0;
      size_t partStart = 0;
      for (const SplitMark& mark : marks) {
        const uint64_t t = mark.timestampFor(deviceId);
        position = static_cast<size_t>(
            detail::firstNotBefore(first.data.begin() + static_cast<std::ptrdiff_t>(position), first.data.end(), t) -
            first.data.begin());
        if (mark.opensSegment) {
          partStart = position;
        } else {
          parts.push_back(makeSplitNode(first, partStart, std::max(partStart, position)));
        }
      }
      if (marks.back().opensSegment) parts.push_back(makeSplitNode(first, partStart, end));
    }
    output.insert(output.end(), parts.begin(), parts.end());
  }
}

template <class T>
void vqData<T>::appendChunkCopy(const Chunk& chunk) {
  chunks_.push_back(std::make_shared<Chunk>(chunk));
}

template <class T>
void vqData<T>::copyTo(std::shared_ptr<VqNode> target, size_t count) const {
  if (count != chunks_.size()) ORVANE_THROW(VQAPIException("Not enough or too many chunks available to copy."));
  const auto node = detail::sameTypeNode<vqData>(target);
  node->setModuleNode(moduleNode());
  node->setEquisampled(equisampled());
  // Counted, so that a node copied into itself copies its own chunks once.
  auto it = chunks_.begin();
  for (size_t i = 0; i < count; ++i, ++it) node->appendChunkCopy(**it);
}

template <class T>
void vqData<T>::copySelectedTo(std::shared_ptr<VqNode> target, size_t count) const {
  if (count != chunks_.size()) ORVANE_THROW(VQAPIException("Not enough or too many chunks available to copy."));
  const auto node = detail::sameTypeNode<vqData>(target);
  node->setModuleNode(moduleNode());
  node->setEquisampled(equisampled());
  auto it = chunks_.begin();
  for (size_t i = 0; i < count; ++i, ++it) {
    if ((*it)->header->status & ChunkHeader::kStatusSelected) node->appendChunkCopy(**it);
  }
}

template <class T>
void vqData<T>::transfer(std::shared_ptr<VqNode> target, size_t count) {
  const auto node = detail::sameTypeNode<vqData>(target);
  if (node.get() == this) return;
  if (chunks_.size() < count) detail::throwNotEnoughChunksToTransfer();
  auto last = std::next(chunks_.begin(), static_cast<std::ptrdiff_t>(count));
  node->chunks_.splice(node->chunks_.end(), chunks_, chunks_.begin(), last);
  node->lastValue_ = lastValue_;
}

template <class T>
size_t vqData<T>::moveChunksEmptied(vqData& target, size_t count) {
  size_t moved = 0;
  for (; moved < count && !chunks_.empty(); ++moved) {
    std::shared_ptr<Chunk> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    chunk->clear();
    if (!target.chunks_.empty()) ContinuousTime::inherit(target.chunks_.back()->continuousTime, chunk->continuousTime);
    target.chunks_.push_back(std::move(chunk));
  }
  return moved;
}

template <class T>
void vqData<T>::transferRecycle(std::shared_ptr<VqNode> target, size_t count) {
  const auto node = detail::sameTypeNode<vqData>(target);
  if (node.get() == this) return;
  const size_t moved = moveChunksEmptied(*node, count);
  node->growBy(count - moved);
}

template <class T>
void vqData<T>::transferAndClear(std::shared_ptr<VqNode> target, size_t count) {
  const auto node = detail::sameTypeNode<vqData>(target);
  if (node.get() == this) return;
  if (chunks_.size() < count) detail::throwNotEnoughChunksToTransfer();
  moveChunksEmptied(*node, count);
}

template <class T>
void vqData<T>::moveFirstChunkData(std::shared_ptr<VqNode> target) {
  auto node = std::dynamic_pointer_cast<vqData>(target);
  if (!node || node->chunks_.empty() || chunks_.empty()) return;
  Chunk& source = *chunks_.front();
  Chunk& destination = *node->chunks_.back();
  if (&source != &destination) destination.data.swap(source.data);
  destination.continuousTime = source.continuousTime;
  const uint32_t formerStatus = destination.header->status;
  const uint32_t formerColor = destination.header->color;
  std::string formerName = destination.header->name;
  destination.header = source.header;
  if (formerStatus & ChunkHeader::kStatusKeepColor) {
    destination.header->color = formerColor;
    destination.header->status |= ChunkHeader::kStatusKeepColor;
  }
  if (formerStatus & ChunkHeader::kStatusKeepName) {
    destination.header->name = std::move(formerName);
    destination.header->status |= ChunkHeader::kStatusKeepName;
  }
  chunks_.pop_front();
}

template <class T>
void vqData<T>::removeEmptyChunks() {
  chunks_.remove_if([](const auto& chunk) { return chunk->data.empty(); });
}

template <class T>
void vqData<T>::removeUnfinishedChunks() {
  if (!chunks_.empty() && !chunks_.back()->header->isFinished()) chunks_.pop_back();
}

template <class T>
bool vqData<T>::removeChunk(uint64_t createdTimestamp) {
  auto found = std::find_if(chunks_.begin(), chunks_.end(),
                            [&](const auto& chunk) { return chunk->header->createdTimestamp == createdTimestamp; });
  if (found == chunks_.end()) return false;
  const std::shared_ptr<Chunk> chunk = *found;
  const bool wasLast = std::next(found) == chunks_.end();
  chunks_.remove(chunk);
  return wasLast;
}

template <class T>
bool vqData<T>::makeDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                              bool withNeighbours) {
  if constexpr (std::is_same_v<T, std::string>) {
    return false;
  } else {
    const vqData& node = detail::sameTypeNode<vqData>(source);
    // Filled before it joins the list, so a node cut from itself reads only its own chunks.
    auto chunk = makeChunk();
    chunk->continuousTime.timestamp = timestamp;
    for (const auto& sourceChunk : node.chunks_) {
      const auto& data = sourceChunk->data;
      auto lo = detail::firstNotBefore(data.begin(), data.end(), from);
      auto hi = detail::firstNotBefore(lo, data.end(), to);
      if (withNeighbours) {
        if (lo != data.begin() && lo != data.end()) --lo;
        if (hi != data.begin() && hi != data.end()) ++hi;
      }
      const auto n = static_cast<size_t>(hi - lo);
      if (chunk->data.capacity() < chunk->data.size() + n) chunk->data.reserve(chunk->data.size() + n);
      chunk->data.insert(chunk->data.end(), lo, hi);
    }
    chunks_.push_back(std::move(chunk));
    return true;
  }
}

template <class T>
bool vqData<T>::appendToDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                                  bool withNeighbours) {
  if constexpr (std::is_same_v<T, std::string>) {
    return false;
  } else {
    const vqData& node = detail::sameTypeNode<vqData>(source);
    if (chunks_.empty()) return makeDataChunk(source, from, to, timestamp, withNeighbours);
    Chunk& last = *chunks_.back();
    if (last.data.empty() || detail::sampleTimestamp(last.data.back()) < from) {
      return makeDataChunk(source, from, to, timestamp, withNeighbours);
    }
    const uint64_t newest = detail::sampleTimestamp(last.data.back());
    for (const auto& sourceChunk : node.chunks_) {
      // The last chunk holds nothing newer than its own last sample.
      if (sourceChunk.get() == &last) continue;
      const auto& data = sourceChunk->data;
      auto r = std::partition_point(data.begin(), data.end(),
                                    [&](const T& s) { return !detail::isBefore(newest, detail::sampleTimestamp(s)); });
      auto e = detail::firstNotBefore(r, data.end(), to);
      if (withNeighbours && e != data.begin() && e != data.end()) ++e;
      last.data.insert(last.data.end(), r, e);
    }
    return false;
  }
}

template <class T>
void vqData<T>::setLastTimestamp(uint64_t timestamp) {
  Chunk& chunk = lastChunk();
  if constexpr (!std::is_same_v<T, std::string>) {
    if (!chunk.data.empty()) detail::setSampleTimestamp(chunk.data.back(), timestamp);
    // A scope chunk's header keeps the time the scope module gave it.
    if constexpr (!std::is_same_v<T, CoreScopeWave>) chunk.header->changedTimestamp = timestamp;
  }
  chunk.continuousTime.lastTimestamp = timestamp;
}

template <class T>
void vqData<T>::setLastChunkTimestamp(uint64_t timestamp) {
  lastChunk().continuousTime.lastTimestamp = timestamp;
}

template <class T>
uint64_t vqData<T>::getLastChunkTimestamp() const {
  return lastChunk().continuousTime.lastTimestamp;
}

}  // namespace orvane

#include "nodes/vq_data_append.hpp"
#include "nodes/vq_data_resample.hpp"
