#include "sequencer/front/node_arena.hpp"

#include <algorithm>

namespace orvane::sequencer {
namespace {

// Large enough that taking a block is rare, small enough that the general allocator keeps it in
// its heap instead of mapping it on its own (and unmapping it, faulting its pages in anew for
// the next parse).
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

static_assert(std::is_same_v<_Atomic_word, int>, "the reference count is the word libstdc++ counts in");

}  // namespace

NodeArena::Handle NodeArena::create(std::shared_ptr<NodeBlockPool> pool) {
  return Handle(new NodeArena(std::move(pool)));
}

NodeArena::~NodeArena() {
  if (pool_) pool_->giveBack(blocks_);
}

void* NodeArena::allocateInNewBlock(std::size_t bytes) {
  // A node list longer than a block gets a block of its own, which is not pooled; otherwise
  // what was left of the last block stays unused.
  if (bytes > kBlockBytes) {
    return largeBlocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(bytes)).get();
  }
  NodeBlockPool::Block block = pool_ ? pool_->take() : nullptr;
  if (!block) block = std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
  std::byte* start = blocks_.emplace_back(std::move(block)).get();
  next_ = start + bytes;
  end_ = start + kBlockBytes;
  return start;
}

NodeBlockPool::Block NodeBlockPool::take() {
  const std::lock_guard lock(mutex_);
  if (blocks_.empty()) return nullptr;
  Block block = std::move(blocks_.back());
  blocks_.pop_back();
  return block;
}

void NodeBlockPool::giveBack(std::vector<Block>& blocks) noexcept {
  {
    const std::lock_guard lock(mutex_);
    limit_ = std::max(limit_, blocks.size());
    if (blocks_.capacity() < limit_) {
      try {
        blocks_.reserve(limit_);
      } catch (const std::bad_alloc&) {
        // Keep what already fits.
      }
    }
    for (Block& block : blocks) {
      if (block && blocks_.size() < blocks_.capacity()) blocks_.push_back(std::move(block));
    }
  }
  // Those beyond the limit are freed outside the lock.
  blocks.clear();
}

}  // namespace orvane::sequencer
