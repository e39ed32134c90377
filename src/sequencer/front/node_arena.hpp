#pragma once

#include <ext/atomicity.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace orvane::sequencer {

// Memory for the syntax-tree nodes of one parse, taken from the system in large blocks and
// handed out in order, so that building a node costs a few instructions instead of a trip
// through the general allocator, and the nodes of a tree lie together.
//
// What a user must know: the arena outlives its parse. A tree, or any subtree of it, lives as
// long as someone holds it, possibly on another thread, so every node and every node's list of
// children counts as a reference to the arena, as does the `NodeArena::Handle` of the parse that
// fills it; the last of them to go gives the blocks back. Memory given back is not reused before
// that. Nodes are made on the thread that holds the handle; they may be freed on any thread.
class NodeBlockPool;

class NodeArena {
 public:
  // Closes the arena to its parse and drops the reference a `Handle` holds.
  struct Release {
    void operator()(NodeArena* arena) const noexcept {
      arena->open_ = false;
      arena->release();
    }
  };
  // The reference of the parse that fills the arena; new nodes are made only through it.
  using Handle = std::unique_ptr<NodeArena, Release>;

  // An arena that takes its blocks from `pool` while it has some and gives them back there when
  // it goes; without a pool, from and to the general allocator.
  static Handle create(std::shared_ptr<NodeBlockPool> pool = nullptr);

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Room for `bytes` aligned to `alignment` (at most the alignment of std::max_align_t), valid
  // while a reference is held. While the handle lives, only its holder allocates; after that,
  // lists of the tree, which may be spread over threads by then, grow under a lock.
  // Throws std::bad_alloc.
  void* allocate(std::size_t bytes, std::size_t alignment) {
    if (open_) return allocateUnlocked(bytes, alignment);
    const std::lock_guard lock(closedMutex_);
    return allocateUnlocked(bytes, alignment);
  }

  // References, counted as libstdc++ counts shared_ptr references: atomically once the process
  // has a second thread, plainly before. The last release frees the arena. Any thread.
  void retain() noexcept { __gnu_cxx::__atomic_add_dispatch(&references_, 1); }
  void release() noexcept {
    if (__gnu_cxx::__exchange_and_add_dispatch(&references_, -1) == 1) delete this;
  }

 private:
  explicit NodeArena(std::shared_ptr<NodeBlockPool> pool) noexcept : pool_(std::move(pool)) {}
  ~NodeArena();
  void* allocateUnlocked(std::size_t bytes, std::size_t alignment) {
    const auto at = (reinterpret_cast<std::uintptr_t>(next_) + alignment - 1) & ~(alignment - 1);
    if (at > reinterpret_cast<std::uintptr_t>(end_) || bytes > reinterpret_cast<std::uintptr_t>(end_) - at) {
      return allocateInNewBlock(bytes);
    }
    next_ = reinterpret_cast<std::byte*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }
  void* allocateInNewBlock(std::size_t bytes);

  // The handle's reference, one per node and one per list of children.
  _Atomic_word references_ = 1;
  // Whether the handle still lives.
  bool open_ = true;
  std::mutex closedMutex_;
  // Blocks of the pool's size, handed out in order, and those made for a single larger request.
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::vector<std::unique_ptr<std::byte[]>> largeBlocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::shared_ptr<NodeBlockPool> pool_;
};

// The blocks of arenas that are gone, kept for the arenas of later parses: given back to the
// general allocator, a parse's blocks would all join the free top of its heap, which the
// allocator then returns to the system, and the next parse would fault every page of them in
// anew. Keeps at most as many blocks as the largest arena has taken. Any thread.
class NodeBlockPool {
 public:
  using Block = std::unique_ptr<std::byte[]>;

  // A kept block, or null.
  Block take();
  // Keeps what fits of `blocks` and frees the rest.
  void giveBack(std::vector<Block>& blocks) noexcept;

 private:
  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::size_t limit_ = 0;
};

// The allocator through which std::allocate_shared places a node and its reference counts in an
// arena. The memory it hands out holds a reference to the arena until it is given back; the
// allocator itself holds none, so copies of it cost nothing.
template <class T>
class NodeAllocator {
 public:
  using value_type = T;

  explicit NodeAllocator(NodeArena& arena) noexcept : arena_(&arena) {}
  template <class U>
  NodeAllocator(const NodeAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    T* memory = static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
    arena_->retain();
    return memory;
  }
  void deallocate(T*, std::size_t) noexcept { arena_->release(); }

  NodeArena* arena() const noexcept { return arena_; }
  template <class U>
  bool operator==(const NodeAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  NodeArena* arena_;
};

// The allocator of a node's list of children: in the arena of a parsed node, on the general heap
// (default-constructed) for a node made elsewhere. A list may be moved out of its node and
// outlive it, so the allocator, not the memory, holds the reference to the arena, which keeps
// the list's memory, and room for it to grow, valid for as long as the list or a copy of its
// allocator lives. Memory given back is left until the arena goes.
template <class T>
class NodeListAllocator {
 public:
  using value_type = T;
  // Lists carry their allocator along when moved, swapped or assigned, and with it the reference
  // that keeps their memory valid.
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  NodeListAllocator() noexcept = default;
  explicit NodeListAllocator(NodeArena& arena) noexcept : arena_(&arena) { arena.retain(); }
  NodeListAllocator(const NodeListAllocator& other) noexcept : arena_(other.arena_) { retain(); }
  template <class U>
  NodeListAllocator(const NodeListAllocator<U>& other) noexcept : arena_(other.arena()) {
    retain();
  }
  NodeListAllocator& operator=(const NodeListAllocator& other) noexcept {
    if (other.arena_ != nullptr) other.arena_->retain();
    if (arena_ != nullptr) arena_->release();
    arena_ = other.arena_;
    return *this;
  }
  ~NodeListAllocator() {
    if (arena_ != nullptr) arena_->release();
  }

  T* allocate(std::size_t count) {
    if (arena_ == nullptr) return std::allocator<T>().allocate(count);
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    if (arena_ == nullptr) std::allocator<T>().deallocate(pointer, count);
  }

  NodeArena* arena() const noexcept { return arena_; }
  template <class U>
  bool operator==(const NodeListAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  void retain() const noexcept {
    if (arena_ != nullptr) arena_->retain();
  }

  NodeArena* arena_ = nullptr;
};

}  // namespace orvane::sequencer
