#include "allocation_count.hpp"

#include <cstdlib>
#include <new>

namespace {

// Counted per thread: a benchmark reads what its own thread allocated, whatever its helper
// threads do.
thread_local std::uint64_t counter = 0;

}  // namespace

std::uint64_t allocationCount() { return counter; }

void* operator new(std::size_t size) {
  ++counter;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
