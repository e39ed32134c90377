#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace orvane::sequencer {

// Memory for the syntax-tree nodes of one parse, taken from the system in large blocks and
// handed out in order, so that building a node costs a few instructions instead of a trip
// through the general allocator, and the nodes of a tree lie together.
//
// What a user must know: the arena outlives its parse. A tree, or any subtree of it, lives as
// long as someone holds it, possibly on another thread, so every node counts as a reference to
// the arena, as does the `NodeArena::Handle` of the parse that fills it; the last of them to go
// gives the blocks back. Memory of a single node is not reused before that. Nodes are made on
// the thread that holds the handle; they may be freed on any thread.
class NodeArena {
 public:
  // Drops the reference a `Handle` holds.
  struct Release {
    void operator()(NodeArena* arena) const noexcept { arena->release(); }
  };
  // The reference of the parse that fills the arena; new nodes are made only through it.
  using Handle = std::unique_ptr<NodeArena, Release>;

  static Handle create();

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Room for `bytes` aligned to `alignment` (at most the alignment of std::max_align_t); counts
  // as a reference until `deallocate`. Only through the handle's holder. Throws std::bad_alloc.
  void* allocate(std::size_t bytes, std::size_t alignment);
  // One allocation given back; the last reference frees the arena. Any thread.
  void deallocate() noexcept;

 private:
  NodeArena() = default;
  ~NodeArena() = default;
  void release() noexcept;

  // References: the handle's and one per allocation not given back. Counted as libstdc++ counts
  // shared_ptr references: atomically once the process has a second thread, plainly before.
  int references_ = 1;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
};

// The allocator through which std::allocate_shared places a node and its reference counts in an
// arena.
template <class T>
class NodeAllocator {
 public:
  using value_type = T;

  explicit NodeAllocator(NodeArena& arena) noexcept : arena_(&arena) {}
  template <class U>
  NodeAllocator(const NodeAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t count) { return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept { arena_->deallocate(); }

  NodeArena* arena() const noexcept { return arena_; }
  template <class U>
  bool operator==(const NodeAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  NodeArena* arena_;
};

}  // namespace orvane::sequencer
