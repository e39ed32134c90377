#include "modules/framework/numeric_conversions.hpp"

#include <cmath>
#include <concepts>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/vector_element_type.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

namespace {

// One element of type Source as Target, by the rules of the header.
template <class Target, class Source>
Target convertElement(Source value) {
  if constexpr (std::is_floating_point_v<Source> && std::is_integral_v<Target>) {
    if constexpr (std::same_as<Target, std::uint64_t>) {
      return saturatingToUint64(static_cast<double>(value));
    } else {
      return static_cast<Target>(saturatingToInt64(static_cast<double>(value)));
    }
  } else if constexpr (std::same_as<Source, double> && std::same_as<Target, float>) {
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  } else {
    return static_cast<Target>(value);
  }
}

template <class Target, class Source>
std::vector<Target> convertAll(const CoreVectorData& vector) {
  std::vector<Target> values;
  if (!vector.data) return values;
  const std::size_t count = vector.data->size() / sizeof(Source);
  values.reserve(count);
  const std::uint8_t* bytes = vector.data->data();
  for (std::size_t i = 0; i < count; ++i) {
    Source element;
    std::memcpy(&element, bytes + i * sizeof(Source), sizeof(Source));
    values.push_back(convertElement<Target>(element));
  }
  return values;
}

template <class Target>
std::vector<Target> convertVector(std::uint32_t elementType, const CoreVectorData& vector) {
  switch (elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_UINT8:
      return convertAll<Target, std::uint8_t>(vector);
    case VQ_VECTOR_ELEMENT_TYPE_UINT16:
      return convertAll<Target, std::uint16_t>(vector);
    case VQ_VECTOR_ELEMENT_TYPE_UINT32:
      return convertAll<Target, std::uint32_t>(vector);
    case VQ_VECTOR_ELEMENT_TYPE_UINT64:
      return convertAll<Target, std::uint64_t>(vector);
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT:
      return convertAll<Target, float>(vector);
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE:
      return convertAll<Target, double>(vector);
    case VQ_VECTOR_ELEMENT_TYPE_ASCIIZ:
      return convertAll<Target, std::int8_t>(vector);
    default:
      return {};
  }
}

}  // namespace

std::vector<double> vectorToDouble(std::uint32_t elementType, const CoreVectorData& vector) {
  switch (elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_UINT8:
      return vector.toDoubleVector<std::uint8_t>();
    case VQ_VECTOR_ELEMENT_TYPE_UINT16:
      return vector.toDoubleVector<std::uint16_t>();
    case VQ_VECTOR_ELEMENT_TYPE_UINT32:
      return vector.toDoubleVector<std::uint32_t>();
    case VQ_VECTOR_ELEMENT_TYPE_UINT64:
      return vector.toDoubleVector<std::uint64_t>();
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT:
      return vector.toDoubleVector<float>();
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE:
      return vector.toDoubleVector<double>();
    case VQ_VECTOR_ELEMENT_TYPE_ASCIIZ:
      return vector.toDoubleVector<std::int8_t>();
    default:
      return {};
  }
}

std::vector<std::uint16_t> vectorToUint16(std::uint32_t elementType, const CoreVectorData& vector) {
  return convertVector<std::uint16_t>(elementType, vector);
}

std::vector<std::uint64_t> vectorToUint64(std::uint32_t elementType, const CoreVectorData& vector) {
  return convertVector<std::uint64_t>(elementType, vector);
}

std::vector<std::uint32_t> vectorToUint32(std::uint32_t elementType, const CoreVectorData& vector) {
  return convertVector<std::uint32_t>(elementType, vector);
}

std::vector<std::uint8_t> vectorToUint8(std::uint32_t elementType, const CoreVectorData& vector) {
  return convertVector<std::uint8_t>(elementType, vector);
}

std::vector<float> vectorToFloat(std::uint32_t elementType, const CoreVectorData& vector) {
  return convertVector<float>(elementType, vector);
}

}  // namespace orvane
