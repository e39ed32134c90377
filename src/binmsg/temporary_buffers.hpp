#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// Store of the blocks that arrived spread over several receive buffers and had to be
// reassembled. Each slot holds one block and is named by an id from the first id on; a
// message record points into its slot until the slot is released. Storage of freed slots is
// kept for reuse, so steady traffic reassembles without allocating.
class TemporaryBuffers {
 public:
  explicit TemporaryBuffers(std::uint16_t firstId) noexcept : firstId_(firstId) {}

  // Moves the bytes of block into the lowest free slot and returns its id; block comes back
  // holding that slot's former, empty storage. Throws VQIOInternalException when no id is
  // left below 0x10000.
  std::uint16_t swapIn(std::vector<std::uint8_t>& block);

  // First byte of the block in slot id. The id must name a slot in use.
  const std::uint8_t* data(std::uint16_t id) const;

  // Frees slot id, keeping its storage, and trims free slots at the end down to 4 slots.
  // An id that names no slot is ignored.
  void release(std::uint16_t id) noexcept;

  std::uint16_t firstId() const noexcept { return firstId_; }
  // Slots in the list, in use or free.
  std::size_t slotCount() const noexcept { return slots_.size(); }
  // Bytes of all blocks in use: what unconsumed reassembled messages hold.
  std::size_t bytesHeld() const noexcept { return bytesHeld_; }

 private:
  std::uint16_t firstId_;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::size_t bytesHeld_ = 0;
};

}  // namespace orvane
