#include "modules/impedance/module/user_data_blocks.hpp"

#include <cstring>

namespace orvane {
namespace {

// Positions in a vector block: total elements (u64), block offset (u64), block elements (u32),
// flags (u8), element type (u8); the elements start after the 296-byte header.
constexpr std::size_t kTotalAt = 16;
constexpr std::size_t kOffsetAt = 24;
constexpr std::size_t kCountAt = 32;
constexpr std::size_t kElementTypeAt = 37;
constexpr std::size_t kDataAt = 296;
constexpr std::uint32_t kVectorValueType = 67;

template <class T>
T readLittle(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value{};
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
  return value;
}

}  // namespace

UserDataAssembler::Outcome UserDataAssembler::add(std::uint32_t valueType, std::span<const std::uint8_t> value) {
  const auto reject = [this] {
    closed_ = true;
    return Outcome::rejected;
  };
  if (closed_ || valueType != kVectorValueType || value.size() < kDataAt) return reject();
  if (value[kElementTypeAt] != 0) return reject();
  const auto total = readLittle<std::uint64_t>(value, kTotalAt);
  const auto offset = readLittle<std::uint64_t>(value, kOffsetAt);
  const auto count = readLittle<std::uint32_t>(value, kCountAt);
  if (total >= kMaxTotal) return reject();
  if (started_ && total != total_) return reject();
  if (count == 0 && total > 0) return reject();  // a block that brings nothing never ends
  if (offset != bytes_.size() || count > value.size() - kDataAt || offset + count > total) return reject();
  started_ = true;
  total_ = total;
  bytes_.append(reinterpret_cast<const char*>(value.data() + kDataAt), count);
  if (bytes_.size() < total_) return Outcome::more;
  closed_ = true;
  return Outcome::complete;
}

}  // namespace orvane
