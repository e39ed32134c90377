#include "device/value_preprocessor.hpp"

namespace orvane {
namespace {

// Byte size of one element of a vector element type; 0 for a value outside the table.
std::uint64_t elementSize(std::int32_t elementType) {
  switch (elementType) {
    case 0: return 1;   // uint8
    case 1: return 2;   // uint16
    case 2: return 4;   // uint32
    case 3: return 8;   // uint64
    case 4: return 4;   // float
    case 5: return 8;   // double
    case 6: return 1;   // asciiz
    case 7: return 8;   // complex_float
    case 8: return 16;  // complex_double
    default: return 0;
  }
}

}  // namespace

void PreprocessedValue::reserve(std::uint64_t elementCount) {
  buffer.reserve(elementCount * elementSize(elementType));
}

DefaultValuePreprocessor& DefaultValuePreprocessor::instance() {
  static DefaultValuePreprocessor preprocessor;
  return preprocessor;
}

PreprocessedValue DefaultValuePreprocessor::validate(const void* data, std::int32_t elementType,
                                                     std::uint64_t count) const {
  PreprocessedValue value;
  value.passedThrough = data;
  value.elementType = elementType;
  value.count = count;
  return value;
}

}  // namespace orvane
