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

namespace {

// The destination entry of `path`, its node made as an empty clone of `sourceNode` when missing.
// `hint` is the first position whose path does not sort before `path`.
CoreNodeTree::iterator destinationNode(CoreNodeTree& destination, CoreNodeTree::iterator hint,
                                       const std::string& path, const VqNode& sourceNode) {
  if (hint != destination.end() && hint->first == path) return hint;
  return destination.emplace_hint(hint, path, sourceNode.cloneEmpty());
}

}  // namespace

void copyNodeTree(const CoreNodeTree& source, CoreNodeTree& destination) {
  for (const auto& [path, node] : source) {
    auto target = destinationNode(destination, destination.lower_bound(path), path, *node);
    node->copyTo(target->second, node->chunkCount());
  }
}

void transferNodeTree(CoreNodeTree& source, CoreNodeTree& destination, std::size_t count,
                      NodeTreeTransfer how) {
  auto d = destination.begin();
  for (auto& [path, node] : source) {
    // Destination paths that this source does not have keep the same chunk count as the rest.
    while (d != destination.end() && d->first < path) {
      if (d->second->hasNoChunks()) {
        d = destination.erase(d);
      } else {
        d->second->growBy(count);
        ++d;
      }
    }
    auto target = destinationNode(destination, d, path, *node);
    if (how == NodeTreeTransfer::MoveAndClear) {
      node->transferAndClear(target->second, count);
    } else {
      node->transfer(target->second, count);
    }
    d = std::next(target);
  }
}

}  // namespace orvane
