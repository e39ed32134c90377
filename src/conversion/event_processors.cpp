#include "conversion/event_processors.hpp"

#include <exception>
#include <typeinfo>
#include <type_traits>
#include <utility>

#include "device/node_path_utils.hpp"
#include "foundation/logging.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {

namespace {

bool isVectorType(uint32_t type) {
  return type == VQ_VALUE_TYPE_VECTOR_DATA ||
         (type >= VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR && type <= VQ_VALUE_TYPE_TRV_DEMOD_VECTOR);
}

// Whether events of both value types fill the same node series. Level 6 is the level that
// tells the most node classes apart.
bool sameNodeSeries(uint32_t a, uint32_t b) {
  try {
    const std::unique_ptr<VqNode> first = makeEmptyNode(a, VQ_API_LEVEL6);
    const std::unique_ptr<VqNode> second = makeEmptyNode(b, VQ_API_LEVEL6);
    const VqNode& firstNode = *first;
    const VqNode& secondNode = *second;
    return typeid(firstNode) == typeid(secondNode);
  } catch (const std::exception&) {
    return false;
  }
}

void logDropped(const std::string& path, uint32_t type, uint32_t expected) {
  ORVANE_LOG_RATE_LIMITED(warning, 10) << "Dropped an event of value type " << type << " for path " << path
                                       << ", whose values are of value type " << expected << ".";
}

}  // namespace

namespace detail {

std::unique_ptr<NodeData> VqEventIdentityProcessor::process(const VQEvent& event) {
  const uint32_t type = event.valueType;
  if (type != valueType_ && type != compatibleType_) {
    // A known first type whose series cannot take the new one: the node would refuse the
    // event or read it under another layout.
    if (findValueTypeInfo(valueType_) && (isVectorType(type) || !sameNodeSeries(type, valueType_))) {
      logDropped(path_, type, valueType_);
      return nullptr;
    }
    compatibleType_ = type;
  }
  return std::make_unique<VqEventHolder>(event, path_);
}

std::optional<CoreVectorData> VectorAssembly::feed(const VQEvent& event) {
  if (event.valueType != valueType_) {
    logDropped(path_, event.valueType, valueType_);
    return std::nullopt;
  }
  if (event.count == 0) return std::nullopt;
  if (!assembleVectorTransfer(assembling_, event)) return std::nullopt;
  // The copy shares the finished buffers; the assembling value gets new empty ones.
  CoreVectorData finished(assembling_);
  assembling_.timestamp = 0;
  assembling_.flags = 0;
  assembling_.elementType = 0;
  assembling_.data = std::make_shared<ByteVector>();
  assembling_.extraHeader = std::make_shared<ByteVector>();
  assembling_.extraHeaderByte = 0;
  assembling_.extraHeaderVersion = {};
  return finished;
}

std::unique_ptr<NodeData> CoreVectorDeserializer::process(const VQEvent& event) {
  std::optional<CoreVectorData> finished = assembly_.feed(event);
  if (!finished) return nullptr;
  std::vector<CoreVectorData> values;
  values.push_back(std::move(*finished));
  return std::make_unique<NodeDataHolder<CoreVectorData>>(assembly_.path(), std::move(values));
}

template <class T>
constexpr uint32_t trvValueType() {
  if constexpr (std::is_same_v<T, TrvWaveformVectorData>) return VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR;
  if constexpr (std::is_same_v<T, TrvResultLoggerVectorData>) return VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR;
  if constexpr (std::is_same_v<T, TrvScopeVectorData>) return VQ_VALUE_TYPE_TRV_SCOPE_VECTOR;
  if constexpr (std::is_same_v<T, TrvDemodulatorVectorData>) return VQ_VALUE_TYPE_TRV_DEMOD_VECTOR;
}

template <class T>
TrvDeserializer<T>::TrvDeserializer(std::string path, ConversionSession& session)
    : assembly_(std::move(path), trvValueType<T>()), session_(session) {
  if constexpr (std::is_same_v<T, TrvScopeVectorData>) deviceType_.emplace(session, extractDeviceId(assembly_.path()));
}

template <class T>
std::unique_ptr<NodeData> TrvDeserializer<T>::process(const VQEvent& event) {
  std::optional<CoreVectorData> finished = assembly_.feed(event);
  if (!finished) return nullptr;
  std::vector<T> values(1);
  T& value = values.front();
  value = *finished;  // parses the extra header into T's fields
  if constexpr (std::is_same_v<T, TrvWaveformVectorData>) {
    value.convertRawWaveform();
  } else if constexpr (std::is_same_v<T, TrvScopeVectorData>) {
    value.scaleSamples(*deviceType_);
  } else if constexpr (std::is_same_v<T, TrvDemodulatorVectorData>) {
    value.setTimestampDeltaFromMaxDemodRate(session_.getMaxDemodRate(assembly_.path()),
                                            session_.getTimeBase(assembly_.path()));
  }
  return std::make_unique<NodeDataHolder<T>>(assembly_.path(), std::move(values));
}

template class TrvDeserializer<TrvWaveformVectorData>;
template class TrvDeserializer<TrvResultLoggerVectorData>;
template class TrvDeserializer<TrvScopeVectorData>;
template class TrvDeserializer<TrvDemodulatorVectorData>;

std::vector<CoreDemodSample> demodSamplesFromTrvVector(const TrvDemodulatorVectorData& vector) {
  const ComplexSampleView view = vector.complexSamples();
  std::vector<CoreDemodSample> samples(view.count);
  for (std::size_t i = 0; i < view.count; ++i) {
    const auto [inPhase, quadrature] = view.integerPair(i);
    CoreDemodSample& s = samples[i];
    s.timestamp = vector.firstTimestamp + i * vector.timestampDelta;
    s.x = static_cast<double>(inPhase) * vector.scaling;
    s.y = static_cast<double>(quadrature) * vector.scaling;
  }
  return samples;
}

std::unique_ptr<NodeData> TrvDemodSampleDeserializer::process(const VQEvent& event) {
  std::unique_ptr<NodeData> vectors = vectors_.process(event);
  if (!vectors) return nullptr;
  TrvDemodulatorVectorDataExtracter extracter;
  vectors->accept(extracter);
  std::vector<CoreDemodSample> samples;
  for (const TrvDemodulatorVectorData& vector : extracter.vectors) {
    std::vector<CoreDemodSample> part = demodSamplesFromTrvVector(vector);
    if (samples.empty()) {
      samples = std::move(part);
    } else {
      samples.insert(samples.end(), part.begin(), part.end());
    }
  }
  return std::make_unique<NodeDataHolder<CoreDemodSample>>(std::move(vectors->path), std::move(samples));
}

}  // namespace detail

std::unique_ptr<detail::VqEventProcessor> makeEventProcessor(const std::string& path, uint32_t valueType,
                                                             bool wantDemodSamples, ConversionSession& session) {
  switch (valueType) {
    case VQ_VALUE_TYPE_VECTOR_DATA: return std::make_unique<detail::CoreVectorDeserializer>(path);
    case VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR:
      return std::make_unique<detail::TrvDeserializer<TrvWaveformVectorData>>(path, session);
    case VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR:
      return std::make_unique<detail::TrvDeserializer<TrvResultLoggerVectorData>>(path, session);
    case VQ_VALUE_TYPE_TRV_SCOPE_VECTOR:
      return std::make_unique<detail::TrvDeserializer<TrvScopeVectorData>>(path, session);
    case VQ_VALUE_TYPE_TRV_DEMOD_VECTOR:
      if (wantDemodSamples) return std::make_unique<detail::TrvDemodSampleDeserializer>(path, session);
      return std::make_unique<detail::TrvDeserializer<TrvDemodulatorVectorData>>(path, session);
    default: return std::make_unique<detail::VqEventIdentityProcessor>(path, valueType);
  }
}

}  // namespace orvane
