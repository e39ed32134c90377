#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mat/mat_elements.hpp"

namespace orvane {

class CoreNodeTree;
class VqNode;

// A node path as steps {field name, element index}: "/dev8/demods/1/sample" gives {dev8, 0},
// {demods, 0}, {sample, 1}; a trailing number n adds {"value", n}.
using Branch = std::deque<std::pair<std::string, std::size_t>>;

// The branch of `path` (split at "/", empty pieces dropped). With `numericIndices`, an all-digit
// piece is the index of the next named step; an index above 65535 sizes no array: it is logged
// as a warning and the piece becomes the named field "n<digits>". With `dotsToUnderscores`,
// '.' in a name becomes '_'.
Branch pathToBranch(const std::string& path, bool numericIndices, bool dotsToUnderscores);

// One node of the structure tree: named fields, each a list of elements, kept in natural order
// of their names; a leaf may hold a node. Not copyable; children are owned.
class Mattree {
 public:
  Mattree() = default;
  Mattree(const Mattree&) = delete;
  Mattree& operator=(const Mattree&) = delete;

  // Element `index` of field `field`, created (with the elements before it) when missing.
  Mattree& operator()(const std::string& field, std::size_t index);
  // The node at the end of `branch`, created when missing.
  Mattree& operator()(const Branch& branch);
  // Gives this node field `field` with `count` new elements, replacing (with a warning) an
  // existing field.
  void createField(const std::string& field, std::size_t count);
  // Appends new elements to `field` until it holds `count`.
  void growField(const std::string& field, std::size_t count);
  // {field name, element count} of every field, in natural order. Throws for a pending node.
  std::vector<std::pair<std::string, std::size_t>> children() const;
  // Clears the pending mark here and on pending ancestors.
  void unmark();

  struct NaturalLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::string name = "root";
  std::map<std::string, std::vector<std::unique_ptr<Mattree>>, NaturalLess> fields;
  std::shared_ptr<VqNode> value;
  bool pending = false;
  Mattree* parent = nullptr;
};

// The element for `node` and its subtree: nested 1 x n structures, leaves from `MATVisitor`.
std::shared_ptr<MATBase> get_value(const Mattree& node);

// The element for a whole tree: a 1 x n structure whose fields are the first path levels in
// natural order, or the empty array for an empty tree. Warns of every path whose data cannot
// be written where it would be lost silently: names equal in natural order, "." against "_"
// collisions and data of a path that other paths extend.
std::shared_ptr<MATBase> nodeTreeToMAT(const CoreNodeTree& tree);

}  // namespace orvane
