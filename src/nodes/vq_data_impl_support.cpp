#include <string>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "nodes/vq_data_impl.hpp"

namespace orvane::detail {

void throwDifferentNodeTypes() { ORVANE_THROW(VQAPIException("Nodes of different types cannot be transferred.")); }

void throwNotEnoughChunksToTransfer() { ORVANE_THROW(VQAPIException("Not enough chunks available to transfer.")); }

void throwValueTypeMismatch(uint32_t valueType, const std::string& nodeName) {
  ORVANE_THROW(VQTypeMismatchException("Data of value type " + std::to_string(valueType) +
                                       " cannot be appended to node '" + nodeName + "'."));
}

void logUltraFastGrid() { ORVANE_LOG(status) << "Ultra fast grid assignment possible"; }

}  // namespace orvane::detail
