// MAT files from anywhere: every input is read as a whole file, header and elements, and is
// taken or refused with VQException (or the out-of-range error of a bad index), never a crash,
// a read past the input or an allocation beyond its claimed sizes. Inflating is capped at
// 1 MiB per compressed element; nothing of one input survives into the next.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "foundation/exceptions.hpp"
#include "mat/mat_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  orvane::MATReadLimits limits;
  limits.maxInflatedBytes = std::size_t{1} << 20;
  try {
    const auto file = orvane::readMATFile(in, limits);
    for (const auto& element : file.elements) element->encodedSize();
  } catch (const orvane::VQException&) {
  }
  return 0;
}
