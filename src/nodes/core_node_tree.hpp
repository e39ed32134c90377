#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace orvane {

class VqNode;

// A tree of nodes as polls fill it and the file writers save it: node path (lower case) to
// node, iterated in ascending path order. Holders share the nodes; a writer only reads them.
class CoreNodeTree : public std::map<std::string, std::shared_ptr<VqNode>> {
 public:
  // Drops, from every demodulator node, the samples before the latest start among them, so
  // that all start together. True when every node's last chunk now starts at that timestamp.
  bool alignStartTimestamps();
};

// Appends deep copies of every chunk of each node of `source` to the node of the same path in
// `destination`, which is made as an empty clone of the source node when missing. The source
// is not changed. A destination node of another class than its source node throws as
// `VqNode::copyTo` does; the nodes before it have been copied by then.
void copyNodeTree(const CoreNodeTree& source, CoreNodeTree& destination);

// How transferNodeTree moves chunks.
enum class NodeTreeTransfer {
  Move,          // the chunks as they are (`VqNode::transfer`)
  MoveAndClear,  // emptied chunks, the source node cleared (`VqNode::transferAndClear`)
};

// Moves `count` chunks from the front of each node of `source`, in path order, to the back of
// the node of the same path in `destination` (made as an empty clone when missing), keeping the
// destination's chunk counts in step: a destination node whose path sorts before the current
// source path and that has no source node is removed when it has no chunks and otherwise grows
// by `count` empty chunks. Destination nodes after the last source path stay as they are.
// A source node with fewer than `count` chunks throws "Not enough chunks available to
// transfer."; the nodes before it have moved by then.
void transferNodeTree(CoreNodeTree& source, CoreNodeTree& destination, std::size_t count,
                      NodeTreeTransfer how = NodeTreeTransfer::Move);

}  // namespace orvane
