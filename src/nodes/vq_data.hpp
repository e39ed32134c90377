#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/sample_loss_detector.hpp"
#include "nodes/vq_data_chunk.hpp"
#include "nodes/vq_node.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

// The sample types whose series run appended blocks through sample-loss detection.
template <class T>
concept EquisampledSample =
    std::same_as<T, CoreDemodSample> || std::same_as<T, CoreAuxInSample> || std::same_as<T, CoreComplex> ||
    std::same_as<T, CoreCounterSample> || std::same_as<T, CoreDioSample> || std::same_as<T, CoreDouble> ||
    std::same_as<T, CoreImpedanceSample> || std::same_as<T, CoreInteger>;

// The series of samples of one sample type T: a list of shared chunks, oldest first, the last
// one receiving appended samples, the newest value appended, and the sample-loss detector's
// memory of the previous block. Nodes of this class are made by the node factory, by clones
// and by the modules; the operations of `VqNode` are the interface, the members below serve
// the code that knows T (visitors, modules, writers). The definitions live in
// vq_data_impl.hpp and are instantiated once per sample type in one source file.
template <class T>
class vqData final : public VqNode {
 public:
  using Chunk = vqDataChunk<T>;
  using ChunkList = std::list<std::shared_ptr<Chunk>>;

  // No chunks, default last value, no previous timestamp.
  explicit vqData(bool timestamped);

  // One chunk, a deep copy of `chunk`; the last value stays T's default.
  vqData(bool timestamped, const Chunk& chunk);

  // One new default chunk holding `firstValue`; the last value stays T's default.
  vqData(bool timestamped, const T& firstValue);

  void accept(CoreNodeVisitor& visitor) const override;
  std::shared_ptr<VqNode> cloneEmpty() const override;
  std::shared_ptr<VqNode> cloneWithLastChunk() const override;
  std::shared_ptr<VqNode> cloneChunksNewerThan(uint64_t timestamp) const override;
  bool hasNoChunks() const override { return chunks_.empty(); }
  bool hasNoSamples() const override;
  void appendData(const VQEvent& event) override;
  double lastValueAsDouble() const override;
  size_t chunkCount() const override { return chunks_.size(); }
  void setChunkCount(size_t count) override;
  void growBy(size_t count) override;
  bool discardSamplesBefore(uint64_t& timestamp) override;
  void setThrowOnSampleLoss(bool on) override;
  void setDetectSampleLoss(bool on) override;
  void setFillHoles(bool on) override;
  uint64_t getLastChunkMinDelta() const override;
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
                              uint64_t timestamp, uint64_t cols, int32_t mode, int32_t operation, bool newGrid,
                              uint64_t row, uint64_t rows, int32_t direction) override;
  bool appendToDataChunk(const VqNode& source, uint64_t from, uint64_t to, uint64_t timestamp,
                         bool withNeighbours) override;
  void setLastTimestamp(uint64_t timestamp) override;
  void setLastChunkTimestamp(uint64_t timestamp) override;
  uint64_t getLastChunkTimestamp() const override;

  // Appends the timestamped elements of `event` to the last chunk with sample-loss detection
  // and hole filling as the last chunk's settings ask: placeholders (T's default value with
  // the missing timestamp) go before the first sample above them; every element of the event
  // is appended, also after a gap that cannot be filled. Throws `ApiSampleLossException` after
  // appending when the chunk flags loss and asks to throw. The caller has checked the origin.
  // Series of other sample types refuse with `VQTypeMismatchException`.
  void appendDataEquisampled(const VQEvent& event);

  // Appends the timestamped elements of `event` to the last chunk as they come; the chunk's
  // `lastTimestamp` becomes the last sample's. The caller has checked the origin.
  void appendDataUnchecked(const VQEvent& event);

  // Appends a deep copy of `chunk` at the back.
  void appendChunkCopy(const Chunk& chunk);

  // The last chunk itself, for the zoom-FFT module that fills spectra into it directly.
  // Throws "Accessing last data chunk on empty data." when there is none.
  Chunk& getLastChunk()
    requires std::same_as<T, CoreSpectrumWave>
  {
    return lastChunk();
  }

  // A fresh chunk: default status record, no samples, a new default header.
  static std::shared_ptr<Chunk> makeChunk() { return std::make_shared<Chunk>(); }

  const ChunkList& chunks() const { return chunks_; }
  ChunkList& chunks() { return chunks_; }
  const T& lastValue() const { return lastValue_; }
  T& lastValue() { return lastValue_; }
  // The last timestamp of the block that last passed sample-loss detection; empty until one
  // has.
  const std::optional<uint64_t>& previousTimestamp() const { return detector_.previousTimestamp(); }
  const SampleLossDetector& detector() const { return detector_; }
  SampleLossDetector& detector() { return detector_; }

 private:
  Chunk& lastChunk() const;
  // `appendData` of the series that take events.
  void appendEventData(const VQEvent& event);
  // Moves up to `count` chunks from the front to `target`'s back, each emptied and inheriting
  // from `target`'s last chunk; returns how many moved.
  size_t moveChunksEmptied(vqData& target, size_t count);
  ContinuousTime inheritedStatus() const;
  std::shared_ptr<vqData> makeSplitNode(const Chunk& first, size_t begin, size_t end) const;

  T lastValue_{};
  ChunkList chunks_;
  SampleLossDetector detector_;
};

// The series instantiated for the sample types of the system (vq_data_instances.cpp).
extern template class vqData<CoreDouble>;
extern template class vqData<CoreInteger>;
extern template class vqData<CoreComplex>;
extern template class vqData<CoreDemodSample>;
extern template class vqData<CoreImpedanceSample>;
extern template class vqData<CoreAuxInSample>;
extern template class vqData<CoreDioSample>;
extern template class vqData<CoreCounterSample>;
extern template class vqData<CoreTriggerSample>;
extern template class vqData<CoreAsyncReply>;
extern template class vqData<CoreTreeChange>;
extern template class vqData<CoreString>;
extern template class vqData<std::string>;
extern template class vqData<CoreScopeWave>;
extern template class vqData<CorePwaWave>;
extern template class vqData<CoreVectorData>;
extern template class vqData<TrvDemodulatorVectorData>;
extern template class vqData<TrvScopeVectorData>;
extern template class vqData<TrvResultLoggerVectorData>;
extern template class vqData<TrvWaveformVectorData>;
extern template class vqData<CoreAdvisorWave>;
extern template class vqData<CoreSpectrumWave>;
extern template class vqData<CoreSweeperWave>;

}  // namespace orvane
