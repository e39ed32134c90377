#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <variant>

#include "../../files/files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/vector_element_type.hpp"
#include "modules/framework/module_param_factory.hpp"
#include "modules/framework/module_param_setter.hpp"
#include "modules/framework/settings_taken.hpp"

namespace orvane::setter_tests {
namespace {

using testing::thrownMessage;
using testing::vectorOf;

// One parameter of each class, as a module declares them.
struct Params {
  ModuleParamMap map;
  std::mutex lock;
  ModuleParamFactory factory{map, lock};
  std::shared_ptr<ModuleParamDouble> level = declare<double>(factory, "level");
  std::shared_ptr<ModuleParamInt> count = declare<std::int64_t>(factory, "count");
  std::shared_ptr<ModuleParamString> text = declare<std::string>(factory, "text");
  std::shared_ptr<ModuleParamVector<double>> vector = declare<std::vector<double>>(factory, "vector");
  std::shared_ptr<ModuleParamCoreAdvisorWave> wave = std::make_shared<ModuleParamCoreAdvisorWave>(lock, "wave", 1);
};

using Value = std::variant<double, std::int64_t, std::string, std::complex<double>, CoreVectorData>;

std::string applyValue(const std::shared_ptr<ModuleParam>& param, const Value& value) {
  return thrownMessage<VQTypeMismatchException>(
      [&] { std::visit([&](const auto& v) { makeModuleParamSetter(*param, v)->execute(); }, value); });
}

TEST(ModuleParamSetter, ValueKindByParameterClassMatrix) {
  const std::string ok = "(nothing thrown)";
  const Value vectorValue = vectorOf<std::uint8_t>(VQ_VECTOR_ELEMENT_TYPE_UINT8, {1, 2, 3});
  const struct {
    Value value;
    const char* kind;
    bool toDouble, toInt, toString, toVector;
  } rows[] = {
      {2.7, "Double", true, true, false, false},
      {std::int64_t{3}, "Integer", true, true, false, false},
      {std::string("abc"), "String", false, false, true, false},
      {std::complex<double>(1, 2), "Complex", false, false, false, false},
      {vectorValue, "Vector", false, false, false, true},
  };
  for (const auto& row : rows) {
    Params p;
    const struct {
      std::shared_ptr<ModuleParam> param;
      bool accepted;
    } columns[] = {{p.level, row.toDouble}, {p.count, row.toInt}, {p.text, row.toString},
                   {p.vector, row.toVector}, {p.wave, false}};
    for (const auto& column : columns) {
      const std::string expected = column.accepted ? ok
                                                   : std::string("Cannot set a ") + row.kind + " to a " +
                                                         column.param->typeName() +
                                                         " module parameter for the node " + column.param->name() +
                                                         ".";
      EXPECT_EQ(applyValue(column.param, row.value), expected) << row.kind << " on " << column.param->name();
    }
  }
}

TEST(ModuleParamSetter, ConversionsOnTheAcceptedPairs) {
  Params p;
  applyValue(p.count, 2.7);
  EXPECT_EQ(p.count->get(), 2);
  applyValue(p.count, -2.7);
  EXPECT_EQ(p.count->get(), -2);
  applyValue(p.level, std::int64_t{3});
  EXPECT_EQ(p.level->get(), 3.0);
  applyValue(p.vector, vectorOf<std::uint8_t>(VQ_VECTOR_ELEMENT_TYPE_UINT8, {1, 2, 3}));
  EXPECT_EQ(p.vector->get(), (std::vector<double>{1.0, 2.0, 3.0}));
  applyValue(p.vector, vectorOf<char>(VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'A', static_cast<char>(0xC8)}));
  EXPECT_EQ(p.vector->get(), (std::vector<double>{65.0, -56.0}));
}

TEST(ModuleParamSetter, ComplexVectorsAreRefusedAndLeaveTheValue) {
  Params p;
  applyValue(p.vector, vectorOf<double>(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, {4.0}));
  for (const std::uint32_t type : {VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE}) {
    EXPECT_EQ(applyValue(p.vector, vectorOf<double>(type, {1.0, 2.0})),
              "Cannot set a Vector to a VQVectorData module parameter for the node /vector.");
    EXPECT_EQ(p.vector->get(), std::vector<double>{4.0});
  }
}

// A publication tells a caller's set made while its computation ran by the set counts: every
// set task the worker applies counts (an equal value too: the caller asked again), while module
// code's writes and a set the change callback refused do not.
TEST(ModuleParamSetter, CountsTheCallersSetsThatWereTaken) {
  Params p;
  bool refuse = false;
  const auto guarded = declare<double>(p.factory, "guarded", onChange([&] {
                                         if (refuse) throw VQAPIException("refused");
                                       }));
  SettingsTaken taken;
  taken.take({p.level.get(), p.text.get(), guarded.get()});
  EXPECT_TRUE(taken.untouched(*p.level) && taken.untouched(*p.text) && taken.untouched(*guarded));
  EXPECT_FALSE(taken.untouched(*p.count)) << "a setting not taken is never untouched";

  p.level->set(5.0);  // the module's own write
  refuse = true;
  EXPECT_THROW(makeModuleParamSetter(*guarded, 1.0)->execute(), VQAPIException);
  EXPECT_EQ(guarded->get(), 0.0);
  EXPECT_TRUE(taken.untouched(*p.level) && taken.untouched(*guarded));

  applyValue(p.text, std::string(""));  // equal to the held text
  EXPECT_FALSE(taken.untouched(*p.text));
  EXPECT_TRUE(taken.untouched(*p.level));
  applyValue(p.level, 7.0);
  EXPECT_FALSE(taken.untouched(*p.level));
  EXPECT_EQ(p.level->callerSets(), 1u);

  taken.take({p.level.get()});  // taken anew: the sets so far are the computation's
  EXPECT_TRUE(taken.untouched(*p.level));
  EXPECT_FALSE(taken.untouched(*p.text)) << "a new take forgets the settings taken before";
}

}  // namespace
}  // namespace orvane::setter_tests
