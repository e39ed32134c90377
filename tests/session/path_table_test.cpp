#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session/path_table.hpp"

namespace orvane::detail {
namespace {

std::string demodPath(int i) { return "/dev8001/demods/" + std::to_string(i) + "/sample"; }

TEST(PathTable, FindsEveryPathAddedAcrossGrowthAndKeepsEntryAddresses) {
  PathTable<int> table;
  EXPECT_EQ(table.find("/dev1/a"), nullptr);
  std::vector<PathTable<int>::Entry*> added;
  for (int i = 0; i < 1000; ++i) {
    auto& entry = table.findOrAdd(demodPath(i));
    EXPECT_EQ(entry.value, 0);  // new entries start with a default value
    entry.value = i;
    added.push_back(&entry);
  }
  ASSERT_EQ(table.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    auto* entry = table.find(demodPath(i));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry, added[static_cast<std::size_t>(i)]);
    EXPECT_EQ(entry->path, demodPath(i));
    EXPECT_EQ(entry->value, i);
    EXPECT_EQ(&table.findOrAdd(demodPath(i)), entry);  // no second entry for a known path
  }
  EXPECT_EQ(table.size(), 1000u);
  // Keys compare whole and exactly: prefixes, extensions and other letter cases are other paths.
  for (const char* other : {"/dev8001/demods/1", "/dev8001/demods/1/sample/", "/DEV8001/demods/1/sample", ""}) {
    EXPECT_EQ(table.find(other), nullptr) << other;
  }
}

TEST(PathTable, EraseRemovesOnePathAndClearRemovesAll) {
  PathTable<int> table;
  for (int i = 0; i < 100; ++i) table.findOrAdd(demodPath(i)).value = i;
  auto* kept = table.find(demodPath(99));
  table.erase(demodPath(7));
  table.erase(demodPath(7));  // a second time changes nothing
  table.erase("/dev9/unknown");
  EXPECT_EQ(table.size(), 99u);
  EXPECT_EQ(table.find(demodPath(7)), nullptr);
  EXPECT_EQ(table.find(demodPath(99)), kept);  // the other entries stay where they are
  for (int i = 0; i < 100; ++i) {
    if (i == 7) continue;
    ASSERT_NE(table.find(demodPath(i)), nullptr) << i;
    EXPECT_EQ(table.find(demodPath(i))->value, i);
  }
  EXPECT_EQ(table.findOrAdd(demodPath(7)).value, 0);  // added anew, with a fresh value

  std::set<std::string> visited;
  table.forEach([&](auto& entry) { visited.insert(entry.path); });
  EXPECT_EQ(visited.size(), 100u);

  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(demodPath(1)), nullptr);
  table.findOrAdd("/dev1/a").value = 5;
  EXPECT_EQ(table.find("/dev1/a")->value, 5);
}

TEST(PathTable, ErasingInAnyOrderKeepsEveryOtherEntryFoundAndInPlace) {
  // Every order empties runs of the index from another end; after each erase every entry
  // left is checked, so a slot moved into a gap, or one left behind, shows at once.
  constexpr int kPaths = 300;
  std::vector<int> forward(kPaths);
  for (int i = 0; i < kPaths; ++i) forward[static_cast<std::size_t>(i)] = i;
  std::vector<int> backward(forward.rbegin(), forward.rend());
  std::vector<int> evenThenOdd;
  for (int start : {0, 1})
    for (int i = start; i < kPaths; i += 2) evenThenOdd.push_back(i);
  std::vector<int> shuffled = forward;
  std::mt19937 random(61);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  const std::pair<const char*, const std::vector<int>&> orders[] = {
      {"first added first", forward}, {"last added first", backward}, {"every other", evenThenOdd}, {"shuffled", shuffled}};

  for (const auto& [name, order] : orders) {
    SCOPED_TRACE(name);
    PathTable<int> table;
    std::vector<PathTable<int>::Entry*> added;
    for (int i = 0; i < kPaths; ++i) {
      auto& entry = table.findOrAdd(demodPath(i));
      entry.value = i;
      added.push_back(&entry);
    }
    std::vector<bool> erased(kPaths, false);
    for (const int gone : order) {
      table.erase(demodPath(gone));
      erased[static_cast<std::size_t>(gone)] = true;
      for (int i = 0; i < kPaths; ++i) {
        auto* entry = table.find(demodPath(i));
        if (erased[static_cast<std::size_t>(i)]) {
          ASSERT_EQ(entry, nullptr) << "erased " << i << " after " << gone;
        } else {
          ASSERT_EQ(entry, added[static_cast<std::size_t>(i)]) << i << " after erasing " << gone;
          ASSERT_EQ(entry->value, i);
        }
      }
      ASSERT_EQ(table.size(), static_cast<std::size_t>(std::count(erased.begin(), erased.end(), false)));
    }
    // Emptied, the table takes every path again.
    for (int i = 0; i < kPaths; ++i) table.findOrAdd(demodPath(i)).value = -i;
    EXPECT_EQ(table.size(), static_cast<std::size_t>(kPaths));
    for (int i = 0; i < kPaths; ++i) EXPECT_EQ(table.find(demodPath(i))->value, -i);
  }
}

}  // namespace
}  // namespace orvane::detail
