#include "nodes/node_factory.hpp"

#include <string>

#include "foundation/exceptions.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

namespace {

template <class T>
std::unique_ptr<VqNode> make(bool timestamped) {
  return std::make_unique<vqData<T>>(timestamped);
}

}  // namespace

std::unique_ptr<VqNode> makeEmptyNode(uint32_t valueType, VQAPIVersion_enum apiLevel) {
  switch (valueType) {
    case VQ_VALUE_TYPE_DOUBLE: return make<CoreDouble>(false);
    case VQ_VALUE_TYPE_INTEGER: return make<CoreInteger>(false);
    case VQ_VALUE_TYPE_DEMOD_SAMPLE: return make<CoreDemodSample>(true);
    case VQ_VALUE_TYPE_AUXIN_SAMPLE: return make<CoreAuxInSample>(true);
    case VQ_VALUE_TYPE_DIO_SAMPLE: return make<CoreDioSample>(true);
    case VQ_VALUE_TYPE_BYTE_ARRAY: return make<std::string>(false);
    case VQ_VALUE_TYPE_TREE_CHANGE_V1: return make<CoreTreeChange>(false);
    case VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE: return make<CoreDouble>(true);
    case VQ_VALUE_TYPE_TIMESTAMPED_INTEGER: return make<CoreInteger>(true);
    case VQ_VALUE_TYPE_COMPLEX: return make<CoreComplex>(true);
    case VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY:
      return apiLevel >= VQ_API_LEVEL6 ? make<CoreString>(true) : make<std::string>(true);
    case VQ_VALUE_TYPE_COUNTER_SAMPLE: return make<CoreCounterSample>(true);
    case VQ_VALUE_TYPE_TRIGGER_SAMPLE: return make<CoreTriggerSample>(true);
    case VQ_VALUE_TYPE_TREE_CHANGE: return make<CoreTreeChange>(true);
    case VQ_VALUE_TYPE_ASYNC_REPLY: return make<CoreAsyncReply>(true);
    case VQ_VALUE_TYPE_IMPEDANCE_SAMPLE: return make<CoreImpedanceSample>(true);
    case VQ_VALUE_TYPE_SCOPE_WAVE_V1: return make<CoreScopeWave>(false);
    case VQ_VALUE_TYPE_SCOPE_WAVE:
    case VQ_VALUE_TYPE_SCOPE_WAVE_EX: return make<CoreScopeWave>(true);
    case VQ_VALUE_TYPE_PWA_WAVE: return make<CorePwaWave>(true);
    case VQ_VALUE_TYPE_VECTOR_DATA: return make<CoreVectorData>(true);
    case VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR: return make<TrvWaveformVectorData>(true);
    case VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR: return make<TrvResultLoggerVectorData>(true);
    case VQ_VALUE_TYPE_TRV_SCOPE_VECTOR: return make<TrvScopeVectorData>(true);
    case VQ_VALUE_TYPE_TRV_DEMOD_VECTOR: return make<TrvDemodulatorVectorData>(true);
    default:
      ORVANE_THROW(VQException("Unknown node type (" + std::to_string(valueType) +
                               "). Consider to upgrade the Arvenic API."));
  }
}

std::unique_ptr<VqNode> makeNodeForEvent(const VQEvent& event, VQAPIVersion_enum apiLevel) {
  return makeNodeWithChunk(event.valueType, apiLevel);
}

std::unique_ptr<VqNode> makeNodeWithChunk(uint32_t valueType, VQAPIVersion_enum apiLevel) {
  std::unique_ptr<VqNode> node = makeEmptyNode(valueType, apiLevel);
  node->setChunkCount(1);
  return node;
}

}  // namespace orvane
