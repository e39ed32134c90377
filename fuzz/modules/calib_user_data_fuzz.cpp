// The reassembly of the user compensation the instrument delivers in vector blocks, over
// arbitrary event sequences: whatever the blocks claim, the assembler takes only bytes that
// are there, never more than the total, and a completed compensation holds exactly its total.
// After a rejection or a completion every further block is refused and changes nothing.
//
// Input: a sequence of events, each a value-type byte (even: vector data, 67; odd: another
// type), a 16-bit little-endian length and that many bytes of the event's value area.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modules/impedance/module/user_data_blocks.hpp"

namespace {

// The total a vector block states: its elements, a little-endian 64-bit number 16 bytes in.
std::uint64_t statedTotal(std::span<const std::uint8_t> value) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 8; ++i) total |= static_cast<std::uint64_t>(value[16 + i]) << (8 * i);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Outcome = orvane::UserDataAssembler::Outcome;
  orvane::UserDataAssembler assembler;
  bool closed = false;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint32_t valueType = (data[at] & 1) == 0 ? 67 : data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    const std::span<const std::uint8_t> value(data + at + 3, length);
    at += 3 + length;
    const std::size_t before = assembler.bytes().size();
    const auto outcome = assembler.add(valueType, value);
    const std::size_t after = assembler.bytes().size();
    // Taken bytes come from the value area after the 296-byte block header.
    if (after > before && after - before > (length > 296 ? length - 296 : 0)) std::abort();
    if (after >= orvane::UserDataAssembler::kMaxTotal) std::abort();
    if (outcome == Outcome::rejected && after != before) std::abort();
    if (closed && outcome != Outcome::rejected) std::abort();
    // Only a block that states the total can complete it, and only with exactly that many bytes.
    if (outcome == Outcome::complete && after != statedTotal(value)) std::abort();
    if (outcome != Outcome::more) closed = true;
  }
  return 0;
}
