#pragma once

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

}  // namespace orvane
