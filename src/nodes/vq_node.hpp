#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/core_node_visitor.hpp"

namespace orvane {

struct ChunkHeader;
struct ContinuousTime;
struct GridFillState;
struct SplitMark;
struct VQEvent;

// The value of one node: a named series of samples of one type, kept in chunks. The concrete
// classes are `vqData<T>`, one per sample type, and `VqNodeNone`, which holds no data. All
// code holds nodes through `std::shared_ptr<VqNode>` and reaches the concrete class only
// through the virtual operations below or `accept`. A node has no lock: one thread uses it at
// a time, and trees of nodes are handed between threads by value. Misuse of a concrete node is
// refused with `VQAPIException`; every reader of the last chunk of a node without chunks
// throws "Accessing last data chunk on empty data.".
class VqNode {
 public:
  // Seconds per tick of a 210 MHz clock.
  static constexpr double kDefaultTimeBase = 1.0 / 210e6;

  explicit VqNode(bool timestamped) : timestamped_(timestamped) {}
  VqNode(const VqNode&) = delete;
  VqNode& operator=(const VqNode&) = delete;
  virtual ~VqNode() = default;

  // Calls the visitor's `visit` for the node's own class.
  virtual void accept(CoreNodeVisitor& visitor) const = 0;

  // A new node of the same class without chunks, with this node's `timestamped`, time base,
  // `moduleNode` and `equisampled`; empty name, default last value.
  virtual std::shared_ptr<VqNode> cloneEmpty() const = 0;

  // As `cloneEmpty`, holding a deep copy of the last chunk (none when there is none).
  virtual std::shared_ptr<VqNode> cloneWithLastChunk() const = 0;

  // A new node of the same class holding deep copies of the unbroken run of newest chunks
  // whose header `createdTimestamp` is greater than `timestamp`, oldest first; a default
  // `VqNodeNone` when a data series has no chunk that qualifies. `VqNodeNone` itself, which
  // has no chunks to copy, gives an empty pointer: check for it.
  virtual std::shared_ptr<VqNode> cloneChunksNewerThan(uint64_t timestamp) const = 0;

  // True when the chunk list is empty.
  virtual bool hasNoChunks() const { return true; }

  // True when no chunk holds a sample (also with no chunks).
  virtual bool hasNoSamples() const { return true; }

  // No node class takes single values this way: every overload throws "Illegal mixing of
  // types.".
  virtual void push_back(double value);
  virtual void push_back(int64_t value);
  virtual void push_back(const std::string& value);
  virtual void push_back(const std::complex<double>& value);

  // Appends the values of one data-server event to the last chunk after checking that the
  // event comes from this node's path (`checkAppendOrigin`), and names the node after it.
  // The base refuses with "Cannot assign data to VqNode.".
  virtual void appendData(const VQEvent& event);

  // The newest value as a number; only double and integer nodes answer with one, every other
  // node with a quiet NaN.
  virtual double lastValueAsDouble() const;

  // Number of chunks.
  virtual size_t chunkCount() const = 0;

  // Appends empty chunks at the back (each inheriting from the chunk that was last when the
  // call began) or removes chunks from the front until `count` remain.
  virtual void setChunkCount(size_t /*count*/) {}

  // Appends `count` empty chunks, each inheriting from the chunk that was last before.
  virtual void growBy(size_t count) = 0;

  // Drops the samples of the last chunk older than `timestamp` so that several streams can be
  // brought to a common start; may move `timestamp` forward. Only demodulator nodes act; the
  // others return true and leave `timestamp` alone.
  virtual bool discardSamplesBefore(uint64_t& /*timestamp*/) { return true; }

  // Set the sample-loss settings of every chunk.
  virtual void setThrowOnSampleLoss(bool /*on*/) {}
  virtual void setDetectSampleLoss(bool /*on*/) {}
  virtual void setFillHoles(bool /*on*/) {}

  // `minDelta` of the last chunk's status record.
  virtual uint64_t getLastChunkMinDelta() const = 0;

  // The header of the chunk at `index` (from the first), shared with the chunk. An index at
  // or beyond `chunkCount` is refused with `VQAPIException`.
  virtual std::shared_ptr<ChunkHeader> getChunkHeader(size_t index) const = 0;

  // The header of the last chunk, shared with the chunk.
  virtual std::shared_ptr<ChunkHeader> getLastChunkHeader() const = 0;

  // Makes `header` the last chunk's header (shared, not copied). An empty pointer is refused.
  virtual void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) = 0;

  // Overwrites the last chunk's status record with every field of `status`.
  virtual void setLastContinuousTime(const ContinuousTime& status) = 0;

  // Turns the chunk list into a ring: the first chunk is emptied, inherits from the last one
  // and is appended at the back. Needs at least two chunks; with fewer it throws
  // "Accessing last data chunk on empty data." and changes nothing.
  virtual void shiftBuffer() = 0;

  // Empties the last chunk for reuse: its last sample becomes the node's last value, the
  // samples go, the status record keeps only the three settings and `lastTimestamp`, and the
  // header is replaced by a new default one.
  virtual void clearLastBuffer() = 0;

  // Cuts the first chunk at the marks' times (on `deviceId`'s clock) into new nodes appended
  // to `output`. Refuses a node without chunks or an empty mark list with "No chunk available
  // to split.".
  virtual void split(std::vector<std::shared_ptr<VqNode>>& output, const std::vector<SplitMark>& marks,
                     const std::string& deviceId) const = 0;

  // Appends deep copies of all chunks (`copySelectedTo`: of the chunks whose header `status`
  // bit 0 is set) to `target`, a node of the same class, and copies `moduleNode` and
  // `equisampled` to it. `count` must equal `chunkCount`.
  virtual void copyTo(std::shared_ptr<VqNode> target, size_t count) const = 0;
  virtual void copySelectedTo(std::shared_ptr<VqNode> target, size_t count) const = 0;

  // Move `count` chunks from the front of this node to the back of `target`, a node of the
  // same class. Every check comes first: when this node holds fewer than `count` chunks,
  // `transfer` and `transferAndClear` throw "Not enough chunks available to transfer." and
  // nothing moves. `transfer` moves the chunks as they are and gives `target` this node's last
  // value; the other two move them emptied, and `transferRecycle` makes up a shortfall with
  // new chunks on `target`. A node given itself as target is left unchanged.
  virtual void transfer(std::shared_ptr<VqNode> target, size_t count) = 0;
  virtual void transferRecycle(std::shared_ptr<VqNode> target, size_t count) = 0;
  virtual void transferAndClear(std::shared_ptr<VqNode> target, size_t count) = 0;

  // When `target` is of the same class and both nodes hold a chunk, `target`'s last chunk
  // takes over this node's first chunk (samples, status record, header), keeping its former
  // colour and name where its header's `status` asked for that, and the first chunk leaves
  // this node. Otherwise nothing happens.
  virtual void moveFirstChunkData(std::shared_ptr<VqNode> target) = 0;

  // Removes every chunk without samples.
  virtual void removeEmptyChunks() = 0;

  // Removes the last chunk when its header is not finished.
  virtual void removeUnfinishedChunks() = 0;

  // Removes the first chunk whose header `createdTimestamp` equals `createdTimestamp`; true
  // when it was the last chunk.
  virtual bool removeChunk(uint64_t createdTimestamp) = 0;

  // Appends a new chunk holding `source`'s samples in [from, to) (with one neighbour on each
  // side when `withNeighbours`), with `timestamp` as its reference timestamp. `source` must
  // be of the same class, else "Nodes of different types cannot be transferred.".
  virtual bool makeDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                             bool withNeighbours) = 0;

  // Places `source`'s samples onto row `row` of a `rows` x `cols` grid held in the last
  // chunk, starting at `start` with spacing `step` ticks; true when a new grid chunk was
  // appended. Refuses a `step` of 0, a `row` at or beyond `rows`, a grid too large to hold and
  // a source of another class before changing anything.
  virtual bool makeDataChunkResampled(const VqNode& source, GridFillState& state, uint64_t start,
                                      uint64_t step, uint64_t timestamp, uint64_t cols, int32_t mode,
                                      int32_t operation, bool newGrid, uint64_t row, uint64_t rows,
                                      int32_t direction) = 0;

  // Extends the last chunk with `source`'s samples newer than its last one and before `to`,
  // or makes a new chunk (`makeDataChunk`) when the last chunk cannot be extended; true when
  // a new chunk was made.
  virtual bool appendToDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                                 bool withNeighbours) = 0;

  // Sets the newest timestamp of the last chunk: its last sample, its header's
  // `changedTimestamp` and its `lastTimestamp`.
  virtual void setLastTimestamp(uint64_t timestamp) = 0;

  // Sets `lastTimestamp` of the last chunk's status record.
  virtual void setLastChunkTimestamp(uint64_t timestamp) = 0;

  // `lastTimestamp` of the last chunk's status record.
  virtual uint64_t getLastChunkTimestamp() const = 0;

  // Refuses data from another path than the node's own: accepted when the node has no name
  // or `origin` equals it ignoring ASCII letter case; otherwise `VQException`.
  void checkAppendOrigin(std::string_view origin) const;
  void checkAppendOrigin(const std::string& origin) const { checkAppendOrigin(std::string_view(origin)); }
  void checkAppendOrigin(const char* origin) const { checkAppendOrigin(std::string_view(origin)); }

  // The common head of appending an event from `origin`: `checkAppendOrigin`, then the node
  // takes the path as its name. Allocates only when the node is named.
  void adoptAppendOrigin(std::string_view origin);

  // Stores `name` with its ASCII letters in lower case (independent of the locale).
  void setName(std::string_view name);
  void setName(const char* name) { setName(std::string_view(name)); }
  void setTimeBase(double timeBase) { timeBase_ = timeBase; }
  void setModuleNode(bool on) { moduleNode_ = on; }
  void setEquisampled(bool on) { equisampled_ = on; }

  double timeBase() const { return timeBase_; }
  const std::string& name() const { return name_; }
  bool moduleNode() const { return moduleNode_; }
  bool equisampled() const { return equisampled_; }
  bool timestamped() const { return timestamped_; }

 protected:
  // Copies time base, `moduleNode` and `equisampled` from `source`.
  void copySettingsFrom(const VqNode& source);

 private:
  double timeBase_ = kDefaultTimeBase;
  std::string name_;
  bool moduleNode_ = false;
  bool equisampled_ = false;
  bool timestamped_;
};

// The node that holds no data: it answers the readers with zeros, empty results or default
// headers and refuses every chunk operation with `VQException`.
class VqNodeNone final : public VqNode {
 public:
  explicit VqNodeNone(bool timestamped = false) : VqNode(timestamped) {}

  void accept(CoreNodeVisitor& visitor) const override;
  std::shared_ptr<VqNode> cloneEmpty() const override;
  std::shared_ptr<VqNode> cloneWithLastChunk() const override;
  std::shared_ptr<VqNode> cloneChunksNewerThan(uint64_t timestamp) const override;
  size_t chunkCount() const override { return 0; }
  void growBy(size_t count) override;
  uint64_t getLastChunkMinDelta() const override { return 0; }
  std::shared_ptr<ChunkHeader> getChunkHeader(size_t index) const override;
  std::shared_ptr<ChunkHeader> getLastChunkHeader() const override;
  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override;
  void setLastContinuousTime(const ContinuousTime& status) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void split(std::vector<std::shared_ptr<VqNode>>& output, const std::vector<SplitMark>& marks,
             const std::string& deviceId) const override;
  void copyTo(std::shared_ptr<VqNode> target, size_t count) const override;
  void copySelectedTo(std::shared_ptr<VqNode> target, size_t count) const override;
  void transfer(std::shared_ptr<VqNode> target, size_t count) override;
  void transferRecycle(std::shared_ptr<VqNode> target, size_t count) override;
  void transferAndClear(std::shared_ptr<VqNode> target, size_t count) override;
  void moveFirstChunkData(std::shared_ptr<VqNode> target) override;
  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(uint64_t createdTimestamp) override;
  bool makeDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                     bool withNeighbours) override;
  bool makeDataChunkResampled(const VqNode& source, GridFillState& state, uint64_t start, uint64_t step,
                              uint64_t timestamp, uint64_t cols, int32_t mode, int32_t operation,
                              bool newGrid, uint64_t row, uint64_t rows, int32_t direction) override;
  bool appendToDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                         bool withNeighbours) override;
  void setLastTimestamp(uint64_t) override {}
  void setLastChunkTimestamp(uint64_t) override {}
  uint64_t getLastChunkTimestamp() const override { return 0; }
};

}  // namespace orvane
