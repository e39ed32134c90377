#pragma once

#include "nodes/vq_node.hpp"
#include "session/client_command.hpp"

namespace orvane::brevixmon {

// One poll result as the monitor receives it from a data-server session: node path (lower case,
// as the node's own name) to the node holding the values received in that poll, ordered by path.
// Trees are handed between threads by value; the nodes are shared and never changed after the
// hand-over.
using NodeTree = CoreNodeTree;

}  // namespace orvane::brevixmon
