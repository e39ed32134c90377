#include "sequencer/front/node_arena.hpp"

#include <ext/atomicity.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace orvane::sequencer {
namespace {

// Large enough that taking a block is rare, small enough that the general allocator keeps it in
// its heap instead of mapping it on its own (and unmapping it, faulting its pages in anew for
// the next parse).
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

static_assert(std::is_same_v<_Atomic_word, int>, "the reference count is the word libstdc++ counts in");

}  // namespace

NodeArena::Handle NodeArena::create() { return Handle(new NodeArena); }

void* NodeArena::allocate(std::size_t bytes, std::size_t alignment) {
  const auto end = reinterpret_cast<std::uintptr_t>(end_);
  auto at = (reinterpret_cast<std::uintptr_t>(next_) + alignment - 1) & ~(alignment - 1);
  if (at > end || bytes > end - at) {
    // A new block; what was left of the last one stays unused.
    const std::size_t size = std::max(bytes, kBlockBytes);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    next_ = blocks_.back().get();
    end_ = next_ + size;
    at = reinterpret_cast<std::uintptr_t>(next_);
  }
  next_ = reinterpret_cast<std::byte*>(at + bytes);
  __gnu_cxx::__atomic_add_dispatch(&references_, 1);
  return reinterpret_cast<void*>(at);
}

void NodeArena::deallocate() noexcept {
  if (__gnu_cxx::__exchange_and_add_dispatch(&references_, -1) == 1) delete this;
}

void NodeArena::release() noexcept { deallocate(); }

}  // namespace orvane::sequencer
