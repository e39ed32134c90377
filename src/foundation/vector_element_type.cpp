#include "foundation/vector_element_type.hpp"

#include <array>

#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

struct ElementTypeRow {
  std::string_view name;
  std::size_t size;
};

// Indexed by the element-type code.
constexpr std::array<ElementTypeRow, 9> kElementTypes{{
    {"uint8", 1},
    {"uint16", 2},
    {"uint32", 4},
    {"uint64", 8},
    {"float", 4},
    {"double", 8},
    {"asciiz", 1},
    {"complex_float", 8},
    {"complex_double", 16},
}};

}  // namespace

std::string failWithException(std::uint32_t code) {
  ORVANE_THROW(VQException("Unsupported VQVectorElementType_enum value " + std::to_string(code) +
                           " found while converting to text"));
}

std::string vectorElementTypeName(std::uint32_t code, const ElementTypeFallback& fallback) {
  if (code < kElementTypes.size()) return std::string(kElementTypes[code].name);
  return fallback(code);
}

VQVectorElementType_enum stringToElementType(std::string_view text) {
  for (std::size_t code = 0; code < kElementTypes.size(); ++code) {
    if (kElementTypes[code].name == text) return static_cast<VQVectorElementType_enum>(code);
  }
  ORVANE_THROW(VQException("Unrecognised text found while converting to VQVectorElementType_enum"));
}

std::size_t vectorElementSize(std::uint32_t code) noexcept {
  return code < kElementTypes.size() ? kElementTypes[code].size : 0;
}

std::size_t checkedVectorElementSize(std::uint32_t code) {
  if (code >= kElementTypes.size()) elementTypeError(code);
  return kElementTypes[code].size;
}

void elementTypeError(std::uint32_t code) {
  ORVANE_THROW(VQTypeMismatchException("Unknown vector element type " + std::to_string(code)));
}

}  // namespace orvane
