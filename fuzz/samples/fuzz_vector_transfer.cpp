// Feeds a sequence of vector blocks into one assembling value. Input: blocks, each a 16-bit
// little-endian length followed by that many bytes (the block as the event holds it).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "foundation/exceptions.hpp"
#include "samples/vector_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvane::TrvScopeVectorData value;
  std::span<const uint8_t> input(data, size);
  while (input.size() >= 2) {
    uint16_t length;
    std::memcpy(&length, input.data(), sizeof length);
    input = input.subspan(2);
    const std::size_t n = length < input.size() ? length : input.size();
    try {
      if (value.assembleVectorTransfer(input.first(n))) {
        const orvane::CoreVectorData handedOut(value);
        (void)handedOut.rawInt32Samples();
        value = orvane::TrvScopeVectorData();
      }
    } catch (const orvane::VQException&) {
      // An unsupported extra-header version is reported to the caller; nothing else throws.
    }
    input = input.subspan(n);
  }
  return 0;
}
