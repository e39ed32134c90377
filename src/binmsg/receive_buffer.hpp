#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// The bytes of one receive and how far the decoder has read them. The decoder only moves
// the read position forward, and empties the buffer when no decoded message points into it.
struct ReceiveBuffer {
  std::vector<std::uint8_t> data;
  // Bytes received; data may be larger.
  std::size_t size = 0;
  // Offset of the next byte the decoder reads.
  std::size_t readPosition = 0;

  const std::uint8_t* current() const noexcept { return data.data() + readPosition; }
  std::size_t unread() const noexcept { return size - readPosition; }
  // Size 0, read position at the start; the storage is kept.
  void empty() noexcept {
    size = 0;
    readPosition = 0;
  }
};

}  // namespace orvane
