#include "nodes/node_errors.hpp"

#include "foundation/exceptions.hpp"

namespace orvane {

void throwLastDataChunkNotFound() {
  ORVANE_THROW(VQAPIException("Accessing last data chunk on empty data."));
}

}  // namespace orvane
