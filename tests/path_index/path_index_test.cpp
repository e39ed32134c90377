#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "path_index/path_index.hpp"

namespace orvane {
namespace {

using Index = PathIndex<int>;
using Node = Index::Node;

// The paths of the nodes a walk visits, in visiting order, separated by blanks.
std::string walk(Index& index, std::string_view levels, IncludeHidden hidden, Recursive recursive,
                 Wildcards wildcards, bool continueBelow) {
  std::string visited;
  index.root().visit(
      levels,
      [&](Node& node) {
        visited += (visited.empty() ? "" : " ") + node.path();
        return continueBelow;
      },
      hidden, recursive, wildcards);
  return visited;
}

// Every node of the index, depth first in children order, hidden ones included.
std::string tree(Index& index) {
  std::string nodes;
  index.root().visitAll(
      [&](Node& node) {
        nodes += (nodes.empty() ? "" : " ") + node.path();
        return true;
      },
      IncludeHidden::yes);
  return nodes;
}

std::string found(Index& index, std::string_view path) {
  const Node* node = index.find(path);
  return node ? node->path() : "(none)";
}

// The index's behaviour over one tree of paths, case by case. Every case starts from the same
// index: /dev1/demods/0, /dev1/demods/1, /dev12/x, /de1, /vq/a and a hidden /dev2, inserted in
// this order.
TEST(PathIndex, Behaviour) {
  struct Case {
    std::string name;
    std::function<std::string(Index&)> act;
    std::string expected;
  };
  const IncludeHidden hidden = IncludeHidden::yes, visible = IncludeHidden::no;
  const Recursive recursive = Recursive::yes, flat = Recursive::no;
  const Wildcards glob = Wildcards::yes, exact = Wildcards::no;
  const Case cases[] = {
      // find
      {"find an inner node", [](Index& i) { return found(i, "/dev1/demods"); }, "/dev1/demods"},
      {"find ignores extra slashes", [](Index& i) { return found(i, "//dev1//demods/"); }, "/dev1/demods"},
      {"find a hidden node", [](Index& i) { return found(i, "/dev2"); }, "/dev2"},
      {"find below a leaf", [](Index& i) { return found(i, "/de1/x"); }, "(none)"},
      {"find the empty path", [](Index& i) { return found(i, ""); }, "(none)"},
      {"find a single slash", [](Index& i) { return found(i, "/"); }, "(none)"},
      {"find does not glob", [](Index& i) { return found(i, "/dev*"); }, "(none)"},
      // walks
      {"star selects every visible child", [&](Index& i) { return walk(i, "/*", visible, flat, glob, false); },
       "/de1 /dev1 /dev12 /vq"},
      {"star with hidden ones", [&](Index& i) { return walk(i, "/*", hidden, flat, glob, false); },
       "/de1 /dev1 /dev12 /dev2 /vq"},
      {"star without wildcards is a name", [&](Index& i) { return walk(i, "/*", hidden, flat, exact, false); }, ""},
      {"de*1 selects dev1 and de1, not dev12", [&](Index& i) { return walk(i, "/de*1", visible, flat, glob, false); },
       "/de1 /dev1"},
      {"a hidden node is not globbed", [&](Index& i) { return walk(i, "/dev*", visible, flat, glob, false); },
       "/dev1 /dev12"},
      {"a hidden node is found by its name", [&](Index& i) { return walk(i, "/dev2", visible, flat, glob, false); },
       "/dev2"},
      {"walk goes on below selected nodes",
       [&](Index& i) { return walk(i, "/dev1/demods/*", visible, flat, glob, true); },
       "/dev1 /dev1/demods /dev1/demods/0 /dev1/demods/1"},
      {"visitor stops the descent", [&](Index& i) { return walk(i, "/dev1/demods/*", visible, flat, glob, false); },
       "/dev1"},
      {"recursive walk below the last level",
       [&](Index& i) {
         std::string visited;
         i.find("/dev1")->visit(
             "", [&](Node& n) { visited += n.path() + " "; return true; }, visible, recursive, glob);
         return visited;
       },
       "/dev1/demods /dev1/demods/0 /dev1/demods/1 "},
      {"whole tree, pre-order by name", [](Index& i) { return tree(i); },
       "/de1 /dev1 /dev1/demods /dev1/demods/0 /dev1/demods/1 /dev12 /dev12/x /dev2 /vq /vq/a"},
      // remove
      {"remove a pattern with its subtrees",
       [](Index& i) {
         i.remove("/dev*");
         return tree(i);
       },
       "/de1 /vq /vq/a"},
      {"remove matches the whole depth only",
       [](Index& i) {
         i.remove("/dev1/*");
         return tree(i);
       },
       "/de1 /dev1 /dev12 /dev12/x /dev2 /vq /vq/a"},
      {"remove of no level removes nothing",
       [](Index& i) {
         i.remove("/");
         i.remove("");
         return tree(i);
       },
       "/de1 /dev1 /dev1/demods /dev1/demods/0 /dev1/demods/1 /dev12 /dev12/x /dev2 /vq /vq/a"},
      // insert
      {"insert takes a star literally",
       [](Index& i) {
         const auto inserted = i.insert("/dev*/x");
         return inserted.node.path() + " " + std::to_string(inserted.made) + " " + i.find("/dev*")->name();
       },
       "/dev*/x 1 dev*"},
      {"children in byte order",
       [](Index& i) {
         for (const char* p : {"/g/dev10", "/g/dev2", "/g/Dev", "/g/dev1", "/g/dev"}) i.insert(p);
         return walk(i, "/g/*", visible, flat, glob, true);
       },
       "/g /g/Dev /g/dev /g/dev1 /g/dev10 /g/dev2"},
      {"ids for new levels only",
       [](Index& i) {
         const std::uint64_t next = i.nextId();
         const auto again = i.insert("/dev1/demods");
         const auto deeper = i.insert("/dev1/demods/2/x");
         return std::to_string(again.made) + " " + std::to_string(i.find("/dev1/demods")->id()) + " " +
                std::to_string(deeper.made) + " " + std::to_string(i.find("/dev1/demods/2")->id() - next) + " " +
                std::to_string(deeper.node.id() - next) + " " + std::to_string(i.nextId() - next);
       },
       "0 2 1 0 1 2"},
      {"insert of no level is the root",
       [](Index& i) {
         const std::uint64_t next = i.nextId();
         const auto empty = i.insert("");
         const auto slash = i.insert("/");
         return std::to_string(&empty.node == &i.root()) + std::to_string(empty.made) +
                std::to_string(&slash.node == &i.root()) + std::to_string(slash.made) +
                std::to_string(i.nextId() - next);
       },
       "10100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Index index;
    for (const char* path : {"/dev1/demods/0", "/dev1/demods/1", "/dev12/x", "/de1", "/vq/a", "/dev2"}) {
      index.insert(path);
    }
    index.find("/dev2")->setHidden(true);
    EXPECT_EQ(c.act(index), c.expected);
  }
}

TEST(PathIndex, NodesKnowTheirPlace) {
  Index index;
  const auto inserted = index.insert("/dev1/demods/0");
  EXPECT_TRUE(inserted.made);
  const Node* levels[] = {index.find("/dev1"), index.find("/dev1/demods"), &inserted.node};
  for (std::uint64_t depth = 1; depth <= 3; ++depth) {
    const Node& node = *levels[depth - 1];
    SCOPED_TRACE(node.path());
    EXPECT_EQ(node.level(), depth);
    EXPECT_EQ(node.id(), depth);
    EXPECT_EQ(node.parent(), depth == 1 ? &index.root() : levels[depth - 2]);
    EXPECT_FALSE(node.hidden());
  }
  EXPECT_EQ(inserted.node.name(), "0");
  EXPECT_EQ(index.root().id(), 0u);
  EXPECT_EQ(index.root().path(), "");
}

TEST(PathIndex, ValuesStayWithTheirNodes) {
  Index index;
  index.insert("/dev1/a").node.value() = 7;
  index.insert("/dev1/b").node.value() = 8;
  index.insert("/dev1/0");  // shifts its siblings in the children vector
  EXPECT_EQ(index.find("/dev1/a")->value(), 7);
  EXPECT_EQ(index.find("/dev1/b")->value(), 8);
  EXPECT_EQ(index.find("/dev1/0")->value(), 0);
}

TEST(GlobMatch, Rule) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"dev*", "dev", true},     {"dev*", "dev12", true},  {"*1", "dev1", true},    {"*1", "dev12", false},
      {"d*v*2", "dev12", true},  {"*", "", true},          {"*", "anything", true}, {"", "", true},
      {"", "a", false},          {"a", "", false},         {"dev", "Dev", false},   {"d**1", "dev1", true},
      {"*a*a", "aaa", true},     {"*a*b", "aaa", false},   {"a*", "ba", false},     {"*x", "xxxxy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.name));
    EXPECT_EQ(globMatch(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace orvane
