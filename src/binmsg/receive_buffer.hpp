#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace orvane {

// An allocator whose default-constructed elements are left uninitialised: bytes that a socket
// writes over need no zeroing first (a receive buffer holds a megabyte, of which a read
// usually fills a few pages). Values given explicitly are constructed as usual.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>& /*other*/) noexcept {}

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Received bytes; growing the vector does not zero the new bytes.
using ReceiveBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// The bytes of one receive and how far the decoder has read them. The decoder only moves
// the read position forward, and empties the buffer when no decoded message points into it.
// Only the first `size` bytes of `data` hold anything: the rest is uninitialised.
struct ReceiveBuffer {
  ReceiveBytes data;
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
