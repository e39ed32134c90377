#include "nodes/node_factory.hpp"

#include <string>

#include "foundation/exceptions.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

namespace {

// Makes the node of class vqData<T> through `make`, which returns the owning pointer of the
// caller's choice (unique or shared), for every value type of the system.
template <class Make>
auto makeForValueType(uint32_t valueType, VQAPIVersion_enum apiLevel, const Make& make) {
  switch (valueType) {
    case VQ_VALUE_TYPE_DOUBLE: return make.template operator()<CoreDouble>(false);
    case VQ_VALUE_TYPE_INTEGER: return make.template operator()<CoreInteger>(false);
    case VQ_VALUE_TYPE_DEMOD_SAMPLE: return make.template operator()<CoreDemodSample>(true);
    case VQ_VALUE_TYPE_AUXIN_SAMPLE: return make.template operator()<CoreAuxInSample>(true);
    case VQ_VALUE_TYPE_DIO_SAMPLE: return make.template operator()<CoreDioSample>(true);
    case VQ_VALUE_TYPE_BYTE_ARRAY: return make.template operator()<std::string>(false);
    case VQ_VALUE_TYPE_TREE_CHANGE_V1: return make.template operator()<CoreTreeChange>(false);
    case VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE: return make.template operator()<CoreDouble>(true);
    case VQ_VALUE_TYPE_TIMESTAMPED_INTEGER: return make.template operator()<CoreInteger>(true);
    case VQ_VALUE_TYPE_COMPLEX: return make.template operator()<CoreComplex>(true);
    case VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY:
      return apiLevel >= VQ_API_LEVEL6 ? make.template operator()<CoreString>(true)
                                       : make.template operator()<std::string>(true);
    case VQ_VALUE_TYPE_COUNTER_SAMPLE: return make.template operator()<CoreCounterSample>(true);
    case VQ_VALUE_TYPE_TRIGGER_SAMPLE: return make.template operator()<CoreTriggerSample>(true);
    case VQ_VALUE_TYPE_TREE_CHANGE: return make.template operator()<CoreTreeChange>(true);
    case VQ_VALUE_TYPE_ASYNC_REPLY: return make.template operator()<CoreAsyncReply>(true);
    case VQ_VALUE_TYPE_IMPEDANCE_SAMPLE: return make.template operator()<CoreImpedanceSample>(true);
    case VQ_VALUE_TYPE_SCOPE_WAVE_V1: return make.template operator()<CoreScopeWave>(false);
    case VQ_VALUE_TYPE_SCOPE_WAVE:
    case VQ_VALUE_TYPE_SCOPE_WAVE_EX: return make.template operator()<CoreScopeWave>(true);
    case VQ_VALUE_TYPE_PWA_WAVE: return make.template operator()<CorePwaWave>(true);
    case VQ_VALUE_TYPE_VECTOR_DATA: return make.template operator()<CoreVectorData>(true);
    case VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR: return make.template operator()<TrvWaveformVectorData>(true);
    case VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR: return make.template operator()<TrvResultLoggerVectorData>(true);
    case VQ_VALUE_TYPE_TRV_SCOPE_VECTOR: return make.template operator()<TrvScopeVectorData>(true);
    case VQ_VALUE_TYPE_TRV_DEMOD_VECTOR: return make.template operator()<TrvDemodulatorVectorData>(true);
    default:
      ORVANE_THROW(VQException("Unknown node type (" + std::to_string(valueType) +
                               "). Consider to upgrade the Arvenic API."));
  }
}

struct MakeUnique {
  template <class T>
  std::unique_ptr<VqNode> operator()(bool timestamped) const {
    return std::make_unique<vqData<T>>(timestamped);
  }
};

// One allocation for the node and its shared count, where a unique node turned shared later
// takes two.
struct MakeShared {
  template <class T>
  std::shared_ptr<VqNode> operator()(bool timestamped) const {
    return std::make_shared<vqData<T>>(timestamped);
  }
};

}  // namespace

std::unique_ptr<VqNode> makeEmptyNode(uint32_t valueType, VQAPIVersion_enum apiLevel) {
  return makeForValueType(valueType, apiLevel, MakeUnique{});
}

std::unique_ptr<VqNode> makeNodeForEvent(const VQEvent& event, VQAPIVersion_enum apiLevel) {
  return makeNodeWithChunk(event.valueType, apiLevel);
}

std::unique_ptr<VqNode> makeNodeWithChunk(uint32_t valueType, VQAPIVersion_enum apiLevel) {
  std::unique_ptr<VqNode> node = makeEmptyNode(valueType, apiLevel);
  node->setChunkCount(1);
  return node;
}

std::shared_ptr<VqNode> makeSharedNodeWithChunk(uint32_t valueType, VQAPIVersion_enum apiLevel) {
  std::shared_ptr<VqNode> node = makeForValueType(valueType, apiLevel, MakeShared{});
  node->setChunkCount(1);
  return node;
}

}  // namespace orvane
