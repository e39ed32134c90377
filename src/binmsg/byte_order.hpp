#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace orvane::detail {

// The binary-message protocol is little-endian on the wire, and so is every machine this
// library runs on; loads and stores go through memcpy because wire fields are unaligned.
static_assert(std::endian::native == std::endian::little,
              "the wire format is read and written in host byte order");

// Reads a little-endian value of type T from p, which need not be aligned.
template <class T>
T loadLittle(const std::uint8_t* p) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Writes value little-endian at p, which need not be aligned.
template <class T>
void storeLittle(std::uint8_t* p, T value) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &value, sizeof value);
}

// Appends value little-endian to out.
template <class T>
void appendLittle(std::vector<std::uint8_t>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  storeLittle(out.data() + at, value);
}

}  // namespace orvane::detail
