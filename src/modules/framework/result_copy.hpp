#pragma once

#include "nodes/core_node_tree.hpp"

namespace orvane {

// Copies `source` into the empty `destination` as copyNodeTree does (an empty clone of every
// node holding deep copies of its chunks), taking the sample storage of the copies from the
// chunks of `spare`, a tree an earlier save has finished with, where a node of the same path and
// sample type still has chunks that nothing else holds. A module that saves its results again
// and again so copies into memory already in use instead of asking the system for fresh pages
// every time, which for large results costs more than the copy itself. What `spare` could not
// give stays in it.
void copyNodeTreeReusing(const CoreNodeTree& source, CoreNodeTree& destination, CoreNodeTree& spare);

}  // namespace orvane
