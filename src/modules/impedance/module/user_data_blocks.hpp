#pragma once

// Reassembly of the user compensation the instrument delivers as a uint8 vector in blocks.
// Every block is checked against what came before and against the event that carried it, so
// a peer's header can never make the reader take bytes that are not there.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvane {

class UserDataAssembler {
 public:
  // The largest compensation taken, in bytes.
  static constexpr std::uint64_t kMaxTotal = 64ull << 20;

  enum class Outcome { more, complete, rejected };

  // Takes one event: its value type and the bytes of its value area that the event holds.
  // Rejected: not a vector (67), an element type other than uint8, a block that does not
  // start at the bytes collected, does not fit in the event, exceeds or changes the total, or
  // a total of 64 MiB or more. After a rejection or completion further blocks are rejected.
  Outcome add(std::uint32_t valueType, std::span<const std::uint8_t> value);

  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
  std::uint64_t total_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace orvane
