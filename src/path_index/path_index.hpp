#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/node_path_utils.hpp"

namespace orvane {

// Whether a walk includes the nodes marked hidden.
enum class IncludeHidden : bool { no = false, yes = true };
// Whether a walk that has used up its levels goes on through the whole subtree below.
enum class Recursive : bool { no = false, yes = true };
// Whether a "*" inside a level is a wildcard.
enum class Wildcards : bool { no = false, yes = true };

// True when `name` matches `pattern` as a whole, "*" standing for any run of characters (the
// empty run included) and every other character only for itself, case-sensitively.
constexpr bool globMatch(std::string_view pattern, std::string_view name) noexcept {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // position of the last "*" seen
  std::size_t swallowed = 0;                  // where the name stood after that "*"
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      swallowed = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++swallowed;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One level of a tree of node-path levels, with a value of type T. Children are kept sorted
// by name (byte order: Dev, dev, dev1, dev10, dev2), so a level is found by binary search and
// siblings are walked in name order without allocating.
// What a caller must know: a node owns its children and its value; references handed out stay
// valid until the node (or an ancestor) is removed, and a walk or a range must not run while
// the same index gains or loses nodes (values may change freely).
template <class T>
class PathIndexNode {
  using Children = std::vector<std::unique_ptr<PathIndexNode>>;

 public:
  // A lazy forward range of child nodes (as references) over a run of the sorted children,
  // skipping hidden ones unless included and, with a pattern, those whose name it does not
  // match. It copies nothing.
  class ChildRange {
    // Which children of the run the range presents.
    struct Filter {
      IncludeHidden includeHidden;
      std::string_view pattern;
      bool globbing;

      bool accepts(const PathIndexNode& node) const {
        if (node.hidden_ && includeHidden == IncludeHidden::no) return false;
        return !globbing || globMatch(pattern, node.name_);
      }
    };

   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = PathIndexNode;
      using difference_type = std::ptrdiff_t;
      using pointer = PathIndexNode*;
      using reference = PathIndexNode&;

      iterator() = default;
      PathIndexNode& operator*() const { return **at_; }
      PathIndexNode* operator->() const { return at_->get(); }
      iterator& operator++() {
        ++at_;
        skip();
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      friend class ChildRange;
      iterator(typename Children::const_iterator at, typename Children::const_iterator end, Filter filter)
          : at_(at), end_(end), filter_(filter) {
        skip();
      }
      void skip() {
        while (at_ != end_ && !filter_.accepts(**at_)) ++at_;
      }

      typename Children::const_iterator at_{};
      typename Children::const_iterator end_{};
      Filter filter_{};
    };

    iterator begin() const { return iterator(begin_, end_, filter_); }
    iterator end() const { return iterator(end_, end_, filter_); }
    bool empty() const { return begin() == end(); }

   private:
    friend class PathIndexNode;
    ChildRange(typename Children::const_iterator begin, typename Children::const_iterator end, Filter filter)
        : begin_(begin), end_(end), filter_(filter) {}

    typename Children::const_iterator begin_;
    typename Children::const_iterator end_;
    Filter filter_;
  };

  PathIndexNode(const PathIndexNode&) = delete;
  PathIndexNode& operator=(const PathIndexNode&) = delete;

  // Frees the subtree level by level, so that a tree as deep as a path is long never runs
  // the destructors into deep recursion.
  ~PathIndexNode() {
    Children pending = std::move(children_);
    while (!pending.empty()) {
      std::unique_ptr<PathIndexNode> node = std::move(pending.back());
      pending.pop_back();
      for (auto& child : node->children_) pending.push_back(std::move(child));
      node->children_.clear();
    }
  }

  // The node one level up; none for the root.
  PathIndexNode* parent() const noexcept { return parent_; }
  // Creation number drawn from the index's counter: unique and increasing; the root has 0.
  std::uint64_t id() const noexcept { return id_; }
  // Depth: the root 0, its children 1, and so on.
  std::uint64_t level() const noexcept { return level_; }
  // The level's text; empty for the root.
  const std::string& name() const noexcept { return name_; }
  // The path down to this node ("/dev1/demods"); empty for the root.
  const std::string& path() const noexcept { return path_; }

  // Hidden nodes are left out of walks that do not include them; exact lookups find them.
  bool hidden() const noexcept { return hidden_; }
  void setHidden(bool hidden) noexcept { hidden_ = hidden; }

  T& value() noexcept { return value_; }
  const T& value() const noexcept { return value_; }

  // The children in name order, hidden ones only when included.
  ChildRange allChildren(IncludeHidden includeHidden) const {
    return derefRange(children_.begin(), children_.end(), includeHidden);
  }

  // The children that one level of a path selects: with wildcards and a "*" in the level,
  // those whose name matches it (hidden ones only when included); otherwise the child of
  // exactly that name, hidden or not.
  ChildRange matching(std::string_view level, IncludeHidden includeHidden, Wildcards wildcards) const {
    if (wildcards == Wildcards::yes && level.find('*') != std::string_view::npos) {
      return wildcardMatching(level, includeHidden);
    }
    const auto at = lowerBound(level);
    const bool found = at != children_.end() && (*at)->name_ == level;
    return derefRange(at, found ? std::next(at) : at, IncludeHidden::yes);
  }

  // Walks the nodes that `levels` select below this node: for each child the first level
  // selects, in name order, calls `visitor(child)` and, when it returns true, goes on below
  // that child with the remaining levels. With no level left and `recursive`, walks the whole
  // subtree instead (`visitAll`).
  template <class Visitor>
  void visit(PathLevelRange::iterator level, PathLevelRange::iterator end, Visitor&& visitor,
             IncludeHidden includeHidden, Recursive recursive, Wildcards wildcards) {
    if (level == end) {
      if (recursive == Recursive::yes) visitAll(visitor, includeHidden);
      return;
    }
    const std::string_view first = *level;
    const PathLevelRange::iterator rest = std::next(level);
    for (PathIndexNode& child : matching(first, includeHidden, wildcards)) {
      if (visitor(child)) child.visit(rest, end, visitor, includeHidden, recursive, wildcards);
    }
  }

  // The same walk over the levels of `path`.
  template <class Visitor>
  void visit(std::string_view path, Visitor&& visitor, IncludeHidden includeHidden, Recursive recursive,
             Wildcards wildcards) {
    const PathLevelRange levels = pathLevelRegex(path);
    visit(levels.begin(), levels.end(), visitor, includeHidden, recursive, wildcards);
  }

  // Walks the subtree below this node (not the node itself), depth first and in name order:
  // `visitor(node)` for each, going on below a node when it returns true.
  template <class Visitor>
  void visitAll(Visitor&& visitor, IncludeHidden includeHidden) {
    for (PathIndexNode& child : allChildren(includeHidden)) {
      if (visitor(child)) child.visitAll(visitor, includeHidden);
    }
  }

 private:
  template <class>
  friend class PathIndex;

  PathIndexNode() = default;  // the root
  PathIndexNode(PathIndexNode& parent, std::uint64_t id, std::string_view name)
      : parent_(&parent), id_(id), level_(parent.level_ + 1), name_(name) {
    path_.reserve(parent.path_.size() + 1 + name.size());
    path_.append(parent.path_).append("/").append(name);
  }

  static ChildRange derefRange(typename Children::const_iterator begin, typename Children::const_iterator end,
                               IncludeHidden includeHidden) {
    return ChildRange(begin, end, {includeHidden, {}, false});
  }

  ChildRange wildcardMatching(std::string_view pattern, IncludeHidden includeHidden) const {
    return ChildRange(children_.begin(), children_.end(), {includeHidden, pattern, true});
  }

  typename Children::const_iterator lowerBound(std::string_view name) const {
    return std::lower_bound(children_.begin(), children_.end(), name,
                            [](const std::unique_ptr<PathIndexNode>& child, std::string_view n) {
                              return std::string_view(child->name_) < n;
                            });
  }

  // The child named `name`; made, with an id from `drawId`, only when there is none yet.
  template <class DrawId>
  std::pair<PathIndexNode*, bool> child(std::string_view name, DrawId&& drawId) {
    const auto at = lowerBound(name);
    if (at != children_.end() && (*at)->name_ == name) return {at->get(), false};
    const auto made = children_.insert(at, std::unique_ptr<PathIndexNode>(new PathIndexNode(*this, drawId(), name)));
    return {made->get(), true};
  }

  // Removes the child `node` with its subtree.
  void erase(const PathIndexNode& node) {
    const auto at = lowerBound(node.name_);
    if (at != children_.end() && at->get() == &node) children_.erase(at);
  }

  PathIndexNode* parent_ = nullptr;
  Children children_;
  std::uint64_t id_ = 0;
  std::uint64_t level_ = 0;
  std::string name_;
  std::string path_;
  bool hidden_ = false;
  T value_{};
};

// A tree of node-path levels with a value per level: the owner of the root and of the counter
// that numbers new nodes. Used per path (queues of streamed values) and per path prefix (the
// kernel that serves a device). What a caller must know: it takes no lock; its user
// serialises every access.
template <class T>
class PathIndex {
 public:
  using Node = PathIndexNode<T>;

  struct Inserted {
    Node& node;
    bool made;  // true when this call made the last level
  };

  // Makes every missing level of `path` ("*" is an ordinary character here) and returns the
  // node of the last level. Levels that exist are only looked up: they allocate nothing and
  // draw no id. A path with no level returns the root, not made.
  Inserted insert(std::string_view path) {
    Node* node = &root_;
    bool made = false;
    for (std::string_view level : pathLevelRegex(path)) {
      std::tie(node, made) = node->child(level, [this] { return nextId_++; });
    }
    return {*node, made};
  }

  // The node whose path has exactly the levels of `path`, hidden or not; wildcards are not
  // interpreted. None for a path with no level: the root is never returned. Descends level by
  // level without recursion, so a path of any depth is safe to look up.
  Node* find(std::string_view path) {
    Node* node = nullptr;
    for (std::string_view level : pathLevelRegex(path)) {
      Node* parent = node ? node : &root_;
      const auto at = parent->lowerBound(level);
      if (at == parent->children_.end() || (*at)->name_ != level) return nullptr;
      node = at->get();
    }
    return node;
  }

  // Removes, each with its subtree, every node as deep as `pattern` has levels whose levels
  // match the pattern's one by one ("*" interpreted), hidden ones included. A pattern with no
  // level removes nothing.
  void remove(std::string_view pattern) {
    std::vector<Node*> doomed;
    const PathLevelRange levels = pathLevelRegex(pattern);
    const std::uint64_t count = static_cast<std::uint64_t>(std::distance(levels.begin(), levels.end()));
    root_.visit(
        levels.begin(), levels.end(),
        [&](Node& candidate) {
          if (candidate.level() == count) doomed.push_back(&candidate);
          return candidate.level() < count;
        },
        IncludeHidden::yes, Recursive::no, Wildcards::yes);
    // Nodes collected at one depth are disjoint subtrees: erasing one leaves the others valid.
    for (Node* node : doomed) node->parent()->erase(*node);
  }

  Node& root() noexcept { return root_; }
  const Node& root() const noexcept { return root_; }

  // The id the next new node will get.
  std::uint64_t nextId() const noexcept { return nextId_; }

 private:
  Node root_;
  std::uint64_t nextId_ = 1;
};

}  // namespace orvane
