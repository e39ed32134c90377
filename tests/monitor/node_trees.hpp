#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "node_tree.hpp"
#include "nodes/vq_data.hpp"

// Poll results as a data-server session delivers them: one node per path, named by its lower-case
// path, holding the received samples in one chunk.
namespace orvane::brevixmon::testing {

inline std::shared_ptr<VqNode> integerNode(const std::string& path, std::vector<int64_t> values) {
  auto node = std::make_shared<vqData<CoreInteger>>(true);
  node->chunks().push_back(vqData<CoreInteger>::makeChunk());
  uint64_t timestamp = 1000;
  for (int64_t value : values) node->chunks().back()->data.emplace_back(timestamp++, value);
  node->setName(path);
  return node;
}

inline std::shared_ptr<VqNode> doubleNode(const std::string& path, double value) {
  auto node = std::make_shared<vqData<CoreDouble>>(true, CoreDouble(1000, value));
  node->setName(path);
  return node;
}

inline std::shared_ptr<VqNode> textNode(const std::string& path, std::string value) {
  auto node = std::make_shared<vqData<CoreString>>(true, CoreString(1000, std::move(value)));
  node->setName(path);
  return node;
}

// A tree builder: tree.integer("/dev1/a", 1).text("/dev1/b", "x").
class TreeBuilder {
 public:
  TreeBuilder& integer(const std::string& path, int64_t value) { return add(integerNode(path, {value})); }
  TreeBuilder& real(const std::string& path, double value) { return add(doubleNode(path, value)); }
  TreeBuilder& text(const std::string& path, std::string value) { return add(textNode(path, std::move(value))); }
  TreeBuilder& add(std::shared_ptr<VqNode> node) {
    tree_[node->name()] = std::move(node);
    return *this;
  }
  const NodeTree& tree() const { return tree_; }
  operator const NodeTree&() const { return tree_; }  // NOLINT(google-explicit-constructor)

 private:
  NodeTree tree_;
};

}  // namespace orvane::brevixmon::testing
