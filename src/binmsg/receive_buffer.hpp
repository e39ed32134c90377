#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace orvane {

// Storage for received bytes whose growth leaves the new bytes uninitialised: a receive buffer
// holds up to a megabyte, of which a read may fill a few pages, and the socket writes over what
// it fills. The bytes come from one array allocation made for overwriting, so growing costs no
// work per byte at any optimisation level (a container would construct every element, however
// trivially, one call each).
class ReceiveBytes {
 public:
  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  // Bytes the storage holds room for.
  std::size_t capacity() const noexcept { return capacity_; }
  std::uint8_t& operator[](std::size_t index) noexcept { return bytes_[index]; }
  std::uint8_t operator[](std::size_t index) const noexcept { return bytes_[index]; }

  // Holds `size` bytes: those held so far up to `size` are kept, any beyond them are
  // uninitialised. The storage only grows.
  void resize(std::size_t size) {
    if (size > capacity_) {
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
      capacity_ = size;
    }
    size_ = size;
  }

  // Holds `size` bytes, all uninitialised: what was held is given up, so growing copies
  // nothing. For storage that a receive is about to write over.
  void resizeDiscarding(std::size_t size) {
    size_ = 0;
    resize(size);
  }

  // Holds exactly the bytes of [first, last).
  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    size_ = 0;
    resize(static_cast<std::size_t>(std::distance(first, last)));
    std::copy(first, last, bytes_.get());
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
