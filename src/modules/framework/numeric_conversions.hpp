#pragma once

#include <cstdint>
#include <vector>

#include "foundation/saturating_cast.hpp"

namespace orvane {

struct CoreVectorData;

// The conversions of numbers and vector elements that module parameters apply, saturating as
// saturatingToInt64 and saturatingToUint64 do.

// The elements of `vector` read as `elementType` (a VQVectorElementType_enum code; the
// vector's own field is not consulted) and converted to doubles: integers by value, asciiz
// characters as signed numbers, floats widened. Complex and unknown element types, and a value
// without data, give an empty vector.
std::vector<double> vectorToDouble(std::uint32_t elementType, const CoreVectorData& vector);

// As vectorToDouble, into unsigned 16-bit numbers: uint8 zero-extended, uint16 copied, wider
// integers keep their low 16 bits, float and double truncated toward zero and saturated to
// 64 bits before the low 16 bits are kept, asciiz characters sign-extended.
std::vector<std::uint16_t> vectorToUint16(std::uint32_t elementType, const CoreVectorData& vector);

// As vectorToDouble, into unsigned 64-bit numbers: unsigned integers zero-extended, float and
// double truncated toward zero and saturated to 0 ... 2^64 - 1, asciiz characters
// sign-extended.
std::vector<std::uint64_t> vectorToUint64(std::uint32_t elementType, const CoreVectorData& vector);

// As vectorToUint16, into unsigned 32-bit or 8-bit numbers, and as vectorToDouble into
// floats (a double beyond the float range becomes an infinity).
std::vector<std::uint32_t> vectorToUint32(std::uint32_t elementType, const CoreVectorData& vector);
std::vector<std::uint8_t> vectorToUint8(std::uint32_t elementType, const CoreVectorData& vector);
std::vector<float> vectorToFloat(std::uint32_t elementType, const CoreVectorData& vector);

}  // namespace orvane
