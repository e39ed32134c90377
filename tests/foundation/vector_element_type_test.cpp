#include "foundation/vector_element_type.hpp"

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

TEST(VectorElementTypeTest, NamesAndSizesOfTheTable) {
  const struct {
    VQVectorElementType_enum type;
    const char* name;
    std::size_t size;
  } table[] = {
      {VQ_VECTOR_ELEMENT_TYPE_UINT8, "uint8", 1},
      {VQ_VECTOR_ELEMENT_TYPE_UINT16, "uint16", 2},
      {VQ_VECTOR_ELEMENT_TYPE_UINT32, "uint32", 4},
      {VQ_VECTOR_ELEMENT_TYPE_UINT64, "uint64", 8},
      {VQ_VECTOR_ELEMENT_TYPE_FLOAT, "float", 4},
      {VQ_VECTOR_ELEMENT_TYPE_DOUBLE, "double", 8},
      {VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, "asciiz", 1},
      {VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, "complex_float", 8},
      {VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, "complex_double", 16},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(vectorElementTypeName(row.type, failWithException), row.name);
    EXPECT_EQ(stringToElementType(row.name), row.type);
    EXPECT_EQ(vectorElementSize(row.type), row.size);
    EXPECT_EQ(checkedVectorElementSize(row.type), row.size);
  }
}

TEST(VectorElementTypeTest, ValuesAndTextsOutsideTheTable) {
  EXPECT_EQ(vectorElementTypeName(9, [](std::uint32_t code) { return "code " + std::to_string(code); }),
            "code 9");
  try {
    vectorElementTypeName(9, failWithException);
    ADD_FAILURE() << "no exception";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "Unsupported VQVectorElementType_enum value 9 found while converting to text");
  }

  for (const char* text : {"UINT8", "uint8 ", "", "int8"}) {
    SCOPED_TRACE(text);
    try {
      stringToElementType(text);
      ADD_FAILURE() << "no exception";
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), "Unrecognised text found while converting to VQVectorElementType_enum");
    }
  }

  EXPECT_EQ(vectorElementSize(9), 0U);
  try {
    checkedVectorElementSize(9);
    ADD_FAILURE() << "no exception";
  } catch (const VQTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "Unknown vector element type 9");
  }
}

}  // namespace
}  // namespace orvane
