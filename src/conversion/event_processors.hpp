#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_session.hpp"
#include "conversion/node_data.hpp"
#include "device/read_device_type.hpp"
#include "samples/vector_data.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

namespace detail {

// Turns the events polled for one path into the `NodeData` to convert. A processor serves one
// path and one kind of value, fixed by the first event of the path; an event of a value type
// that would need another processor or another node series is dropped with a warning, so that
// no value is ever read under the wrong layout. A caller must know: processors keep state
// between events (blocks of a vector under assembly), so events go in arrival order.
class VqEventProcessor {
 public:
  virtual ~VqEventProcessor() = default;

  // The data to convert for `event`, or nothing while the event completes no value (or was
  // dropped). The result does not refer to the event, except the holder of the identity
  // processor, which points at it.
  virtual std::unique_ptr<NodeData> process(const VQEvent& event) = 0;
};

// Passes every event of its (lower-case) path through unchanged, as a `VqEventHolder`.
class VqEventIdentityProcessor final : public VqEventProcessor {
 public:
  VqEventIdentityProcessor(std::string path, uint32_t valueType) : path_(std::move(path)), valueType_(valueType) {}
  std::unique_ptr<NodeData> process(const VQEvent& event) override;

 private:
  std::string path_;
  uint32_t valueType_;
  std::optional<uint32_t> compatibleType_;  // another value type seen to feed the same node series
};

// Assembles vector values from their blocks and hands out each finished one.
class VectorAssembly {
 public:
  VectorAssembly(std::string path, uint32_t valueType) : path_(std::move(path)), valueType_(valueType) {}

  // Feeds the event's block; the finished value (successful or failed on the device) when this
  // block ended a transfer, else nothing. The assembling value then starts empty.
  std::optional<CoreVectorData> feed(const VQEvent& event);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  uint32_t valueType_;
  CoreVectorData assembling_;
};

// Vectors of value type 67, handed out as `NodeDataHolder<CoreVectorData>` of one value.
class CoreVectorDeserializer final : public VqEventProcessor {
 public:
  explicit CoreVectorDeserializer(std::string path) : assembly_(std::move(path), VQ_VALUE_TYPE_VECTOR_DATA) {}
  std::unique_ptr<NodeData> process(const VQEvent& event) override;

 private:
  VectorAssembly assembly_;
};

// TRV vectors of type T (value types 69 to 72), each finished vector turned into one T and
// converted as its type needs: waveform samples scaled, scope samples scaled by the device's
// type, demodulator timestamps stepped in time-base ticks. The errors of the TRV values
// (an unsupported extra-header version, a maximum demodulator rate of 0) reach the caller;
// the next transfer starts clean all the same.
template <class T>
class TrvDeserializer final : public VqEventProcessor {
 public:
  TrvDeserializer(std::string path, ConversionSession& session);
  std::unique_ptr<NodeData> process(const VQEvent& event) override;

 private:
  VectorAssembly assembly_;
  ConversionSession& session_;
  std::optional<LazyDeviceType> deviceType_;  // scope vectors only: read on first use
};

// TRV demodulator vectors turned into demodulator samples, handed out as
// `NodeDataHolder<CoreDemodSample>`.
class TrvDemodSampleDeserializer final : public VqEventProcessor {
 public:
  TrvDemodSampleDeserializer(std::string path, ConversionSession& session) : vectors_(std::move(path), session) {}
  std::unique_ptr<NodeData> process(const VQEvent& event) override;

 private:
  TrvDeserializer<TrvDemodulatorVectorData> vectors_;
};

extern template class TrvDeserializer<TrvWaveformVectorData>;
extern template class TrvDeserializer<TrvResultLoggerVectorData>;
extern template class TrvDeserializer<TrvScopeVectorData>;
extern template class TrvDeserializer<TrvDemodulatorVectorData>;

// The demodulator samples that a TRV demodulator vector stands for: element i (a pair of
// signed 64-bit in-phase and quadrature values) at firstTimestamp + i x timestampDelta, with
// x and y scaled; the other fields keep their defaults.
std::vector<CoreDemodSample> demodSamplesFromTrvVector(const TrvDemodulatorVectorData& vector);

}  // namespace detail

// Takes the TRV demodulator vectors out of the `NodeData` it visits; ignores everything else.
class TrvDemodulatorVectorDataExtracter final : public NodeDataVisitor {
 public:
  void visit(std::vector<TrvDemodulatorVectorData>& values) override { vectors = std::move(values); }
  void visit(std::vector<TrvScopeVectorData>&) override {}
  void visit(std::vector<TrvResultLoggerVectorData>&) override {}
  void visit(std::vector<TrvWaveformVectorData>&) override {}
  void visit(std::vector<CoreVectorData>&) override {}
  void visit(std::vector<CoreDemodSample>&) override {}
  void visit(const VQEvent&) override {}

  std::vector<TrvDemodulatorVectorData> vectors;
};

// The processor for a path: by the value type of the path's first event, an assembling
// deserializer for the vector types (67, 69 to 72; for 72 one that makes demodulator samples
// when `wantDemodSamples`), else the identity processor. `path` is the lower-case node path;
// `session` must outlive the processor.
std::unique_ptr<detail::VqEventProcessor> makeEventProcessor(const std::string& path, uint32_t valueType,
                                                             bool wantDemodSamples, ConversionSession& session);

}  // namespace orvane
