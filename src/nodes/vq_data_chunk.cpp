#include "nodes/vq_data_chunk.hpp"

#include "foundation/logging.hpp"

namespace orvane::detail {

void logBufferShrinking(size_t capacity, size_t target) {
  ORVANE_LOG(debug) << "Buffer shrinking from " << capacity << " to " << target;
}

}  // namespace orvane::detail
