#include "samples/vq_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/exceptions.hpp"
#include "event_builder.hpp"

namespace orvane {
namespace {

using testing::EventBuilder;

TEST(VQEventPath, StoresUpperCaseAndReadsBackInBothCases) {
  EventBuilder b(VQ_VALUE_TYPE_DOUBLE, "/dev12/Demods/3/sample");
  EXPECT_EQ(getEventPath(b.event()), "/DEV12/DEMODS/3/SAMPLE");
  EXPECT_EQ(getEventPathLowerCase(b.event()), "/dev12/demods/3/sample");
}

TEST(VQEventPath, LongPathIsCutTo255CharactersWithTerminator) {
  EventBuilder b(VQ_VALUE_TYPE_DOUBLE, std::string(300, 'a'));
  EXPECT_EQ(getEventPath(b.event()), std::string(255, 'A'));
  EXPECT_EQ(b.event().path[255], '\0');
}

TEST(VQEventPath, UnterminatedPathFieldIsReadUpTo255Characters) {
  EventBuilder b(VQ_VALUE_TYPE_DOUBLE);
  std::fill(std::begin(b.event().path), std::end(b.event().path), 'x');
  EXPECT_EQ(getEventPath(b.event()).size(), 255u);
}

TEST(VQEventEmptiness, EmptyWhenTypeOrCountIsZeroAndClearEmpties) {
  EventBuilder scope(VQ_VALUE_TYPE_SCOPE_WAVE);
  scope.fill(88);  // an element in the value area, but count 0
  EXPECT_FALSE(eventHasData(scope.event()));

  EventBuilder value(VQ_VALUE_TYPE_DOUBLE, "/dev1/x");
  value.f64(1.0).endElement();
  EXPECT_TRUE(eventHasData(value.event()));
  clearEvent(value.event());
  EXPECT_FALSE(eventHasData(value.event()));
  EXPECT_EQ(value.event().valueType, 0u);
  EXPECT_EQ(getEventPath(value.event()), "");
}

TEST(ValueTypeTable, StridesOfTheFixedSizeElements) {
  struct Case {
    uint32_t type;
    uint32_t stride;
    bool timestamped;
  };
  const Case cases[] = {{1, 8, false},   {2, 8, false},  {3, 64, true},  {5, 24, true},
                        {6, 16, true},   {16, 36, false}, {32, 16, true}, {33, 16, true},
                        {34, 24, true},  {46, 16, true},  {47, 40, true}, {48, 48, true},
                        {50, 24, true},  {68, 80, true},  {4, 0, false},  {7, 0, false},
                        {8, 0, true},    {35, 0, true},   {36, 0, true},  {38, 0, true},
                        {67, 0, true},   {72, 0, true}};
  for (const Case& c : cases) {
    const auto info = findValueTypeInfo(c.type);
    ASSERT_TRUE(info.has_value()) << c.type;
    EXPECT_EQ(info->stride, c.stride) << c.type;
    EXPECT_EQ(info->timestamped, c.timestamped) << c.type;
  }
  for (uint32_t unknown : {0u, 9u, 37u, 49u, 66u, 73u}) {
    EXPECT_FALSE(findValueTypeInfo(unknown).has_value()) << unknown;
  }
}

TEST(CheckedElementCount, CountsMustFitTheValueArea) {
  EventBuilder demod(VQ_VALUE_TYPE_DEMOD_SAMPLE);
  demod.count(0x400000 / 64);
  EXPECT_EQ(checkedElementCount(demod.event()), 0x400000u / 64);
  demod.count(0x400000 / 64 + 1);
  EXPECT_THROW(checkedElementCount(demod.event()), VQOutOfRangeException);

  EventBuilder vector(VQ_VALUE_TYPE_VECTOR_DATA);
  vector.count(7);  // single-element types read one element whatever the count
  EXPECT_EQ(checkedElementCount(vector.event()), 1u);

  EventBuilder unknown(9);
  unknown.count(1);
  EXPECT_THROW(checkedElementCount(unknown.event()), VQTypeMismatchException);

  EventBuilder empty(VQ_VALUE_TYPE_DOUBLE);
  EXPECT_EQ(checkedElementCount(empty.event()), 0u);
}

}  // namespace
}  // namespace orvane
