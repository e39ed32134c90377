#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "path_index/path_index.hpp"

// Counts every allocation of this test program, so that the index's promise to allocate
// nothing for a path it already holds can be checked. A program of its own: replacing the
// global allocation functions concerns the whole program.

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

TEST(PathIndexAllocations, AnExistingPathCostsNone) {
  PathIndex<std::string> index;
  const std::string path = "/dev1234/demods/0/sample";
  const std::string prefix = "/dev1234/demods";
  index.insert(path);
  index.insert("/dev1234/demods/1/sample");
  index.insert("/dev99/x");

  const std::size_t before = allocations.load();
  const auto again = index.insert(path);
  const auto inner = index.insert(prefix);
  const auto* found = index.find(path);
  EXPECT_EQ(allocations.load(), before);

  EXPECT_FALSE(again.made);
  EXPECT_FALSE(inner.made);
  EXPECT_EQ(found, &again.node);
}

}  // namespace
}  // namespace orvane
