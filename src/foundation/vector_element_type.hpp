#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Element type of vector data, as the C API and the wire carry it (a 32-bit code).
enum VQVectorElementType_enum {
  VQ_VECTOR_ELEMENT_TYPE_UINT8 = 0,
  VQ_VECTOR_ELEMENT_TYPE_UINT16 = 1,
  VQ_VECTOR_ELEMENT_TYPE_UINT32 = 2,
  VQ_VECTOR_ELEMENT_TYPE_UINT64 = 3,
  VQ_VECTOR_ELEMENT_TYPE_FLOAT = 4,
  VQ_VECTOR_ELEMENT_TYPE_DOUBLE = 5,
  VQ_VECTOR_ELEMENT_TYPE_ASCIIZ = 6,
  VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT = 7,
  VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE = 8,
};

namespace orvane {

// Handler for a code outside the element-type table; returns the text to use instead.
using ElementTypeFallback = std::function<std::string(std::uint32_t code)>;

// The fallback callers pass: throws `VQException` "Unsupported VQVectorElementType_enum value
// <code> found while converting to text".
[[noreturn]] std::string failWithException(std::uint32_t code);

// Name of an element-type code ("uint8" ... "complex_double"); any other code goes to
// `fallback`, whose result is returned.
std::string vectorElementTypeName(std::uint32_t code, const ElementTypeFallback& fallback);

// The element type named exactly (case-sensitive) by `text`; any other text throws
// `VQException` "Unrecognised text found while converting to VQVectorElementType_enum".
VQVectorElementType_enum stringToElementType(std::string_view text);

// Size in bytes of one element of the given code; 0 for a code outside the table.
std::size_t vectorElementSize(std::uint32_t code) noexcept;

// Size in bytes of one element; a code outside the table throws `VQTypeMismatchException`
// "Unknown vector element type <code>".
std::size_t checkedVectorElementSize(std::uint32_t code);

// Throws the `VQTypeMismatchException` of `checkedVectorElementSize` for `code`.
[[noreturn]] void elementTypeError(std::uint32_t code);

}  // namespace orvane
