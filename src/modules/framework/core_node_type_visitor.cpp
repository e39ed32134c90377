#include "modules/framework/core_node_type_visitor.hpp"

#include <cstdint>
#include <type_traits>

#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

// The value type of a node of class vqData<T>, timestamped or not.
template <class T>
constexpr VQValueType_enum valueTypeOf(bool timestamped) {
  if constexpr (std::is_same_v<T, CoreDouble>) {
    return timestamped ? VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE : VQ_VALUE_TYPE_DOUBLE;
  } else if constexpr (std::is_same_v<T, CoreInteger>) {
    return timestamped ? VQ_VALUE_TYPE_TIMESTAMPED_INTEGER : VQ_VALUE_TYPE_INTEGER;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>) {
    return timestamped ? VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY : VQ_VALUE_TYPE_BYTE_ARRAY;
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    return timestamped ? VQ_VALUE_TYPE_SCOPE_WAVE_EX : VQ_VALUE_TYPE_SCOPE_WAVE_V1;
  } else if constexpr (std::is_same_v<T, CoreTreeChange>) {
    return timestamped ? VQ_VALUE_TYPE_TREE_CHANGE : VQ_VALUE_TYPE_TREE_CHANGE_V1;
  } else if constexpr (std::is_same_v<T, CoreDemodSample>) {
    return VQ_VALUE_TYPE_DEMOD_SAMPLE;
  } else if constexpr (std::is_same_v<T, CoreAuxInSample>) {
    return VQ_VALUE_TYPE_AUXIN_SAMPLE;
  } else if constexpr (std::is_same_v<T, CoreDioSample>) {
    return VQ_VALUE_TYPE_DIO_SAMPLE;
  } else if constexpr (std::is_same_v<T, CorePwaWave>) {
    return VQ_VALUE_TYPE_PWA_WAVE;
  } else if constexpr (std::is_same_v<T, CoreComplex>) {
    return VQ_VALUE_TYPE_COMPLEX;
  } else if constexpr (std::is_same_v<T, CoreCounterSample>) {
    return VQ_VALUE_TYPE_COUNTER_SAMPLE;
  } else if constexpr (std::is_same_v<T, CoreTriggerSample>) {
    return VQ_VALUE_TYPE_TRIGGER_SAMPLE;
  } else if constexpr (std::is_same_v<T, CoreAsyncReply>) {
    return VQ_VALUE_TYPE_ASYNC_REPLY;
  } else if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    return VQ_VALUE_TYPE_SWEEPER_WAVE;
  } else if constexpr (std::is_same_v<T, CoreSpectrumWave>) {
    return VQ_VALUE_TYPE_SPECTRUM_WAVE;
  } else if constexpr (std::is_same_v<T, CoreAdvisorWave>) {
    return VQ_VALUE_TYPE_ADVISOR_WAVE;
  } else if constexpr (std::is_same_v<T, CoreVectorData>) {
    return VQ_VALUE_TYPE_VECTOR_DATA;
  } else if constexpr (std::is_same_v<T, CoreImpedanceSample>) {
    return VQ_VALUE_TYPE_IMPEDANCE_SAMPLE;
  } else {
    // The TRV vectors, which the C API does not carry, and the plain 64-bit integers that no node
    // holds are reported without a value type; any other class here has been given none yet.
    static_assert(detail::kTrvVectorSample<T> || std::is_same_v<T, std::uint64_t>, "a node class without a value type");
    return VQ_VALUE_TYPE_NONE;
  }
}

}  // namespace

template <class T>
void CoreNodeTypeVisitor::visitNode(const vqData<T>& node) {
  valueType_ = valueTypeOf<T>(node.timestamped());
}

template class CoreNodeVisitorFor<CoreNodeTypeVisitor>;

}  // namespace orvane
