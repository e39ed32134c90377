#pragma once

#include <cstdint>

namespace orvane {

// Throws `VQAPIException` "Accessing last data chunk on empty data.": what every operation
// that needs a node's last chunk reports when the node has none.
[[noreturn]] void throwLastDataChunkNotFound();

}  // namespace orvane
