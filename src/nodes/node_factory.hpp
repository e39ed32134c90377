#pragma once

#include <cstdint>
#include <memory>

#include "nodes/api_level.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {

struct VQEvent;

// The one mapping from data-server value types to node classes. Each function returns a new
// node that the caller alone holds; an unknown value type throws `VQException` "Unknown node
// type (N). Consider to upgrade the Arvenic API." and makes no node.

// A node of the class for `valueType`, without chunks. `apiLevel` matters only for
// timestamped byte arrays (38): text records from level 6, plain texts below.
std::unique_ptr<VqNode> makeEmptyNode(uint32_t valueType, VQAPIVersion_enum apiLevel);

// The node for the event's value type, with one empty chunk.
std::unique_ptr<VqNode> makeNodeForEvent(const VQEvent& event, VQAPIVersion_enum apiLevel);

// The node for `valueType`, with one empty chunk.
std::unique_ptr<VqNode> makeNodeWithChunk(uint32_t valueType, VQAPIVersion_enum apiLevel);

// As `makeNodeWithChunk`, made shared from the start (node and count in one allocation), for
// callers that share the node anyway, as the node trees do.
std::shared_ptr<VqNode> makeSharedNodeWithChunk(uint32_t valueType, VQAPIVersion_enum apiLevel);

}  // namespace orvane
