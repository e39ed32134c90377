#include "nodes/core_node_tree.hpp"

#include "nodes/vq_node.hpp"

namespace orvane {

bool CoreNodeTree::alignStartTimestamps() {
  std::uint64_t start = 0;
  for (auto& [path, node] : *this) node->discardSamplesBefore(start);
  bool aligned = true;
  for (auto& [path, node] : *this) aligned = node->discardSamplesBefore(start) && aligned;
  return aligned;
}

}  // namespace orvane
