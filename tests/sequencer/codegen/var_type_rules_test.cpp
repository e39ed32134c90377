#include <gtest/gtest.h>

#include <string>

#include "sequencer/codegen/var_type_rules.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {
namespace {

using enum VarType;

TEST(VarTypeRules, CombineOverTheWholeTable) {
  // Rows: first type, columns: second type, both in enumeration order.
  const VarType order[] = {notype, void_, var, string, const_, wave, cvar};
  const VarType table[7][7] = {
      {notype, void_, var, string, const_, wave, cvar},   // notype
      {void_, void_, var, string, var, wave, var},        // void
      {var, void_, var, string, var, wave, var},          // var
      {string, void_, var, string, string, wave, string}, // string
      {const_, void_, var, wave, const_, wave, cvar},     // const
      {wave, void_, var, wave, wave, wave, wave},         // wave
      {cvar, void_, var, wave, cvar, wave, cvar},         // cvar
  };
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      SCOPED_TRACE(varTypeToString(order[i]) + " with " + varTypeToString(order[j]));
      EXPECT_EQ(combineVarTypes(order[i], order[j]), table[i][j]);
    }
  }
}

TEST(VarTypeRules, OutOfRangeTypesAreRefused) {
  struct Case {
    int first;
    int second;
    const char* text;
  };
  const Case cases[] = {
      {7, 4, "can't combine variables of type notype and const"},
      {-1, 2, "can't combine variables of type notype and var"},
      {0, 7, "can't combine variables of type notype and notype"},
      {5, 9, "can't combine variables of type wave and notype"},
      {1, -3, "can't combine variables of type void and notype"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      combineVarTypes(static_cast<VarType>(c.first), static_cast<VarType>(c.second));
      ADD_FAILURE() << "no refusal";
    } catch (const VarTypeException& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // A rule that decides before the chain ends never looks at the range.
  EXPECT_EQ(combineVarTypes(var, var), var);
}

TEST(VarTypeRules, OperandKinds) {
  using K = OperandKind;
  struct Case {
    K a, b, result;
  };
  const Case cases[] = {
      {K::none, K::vect, K::vect}, {K::vect, K::none, K::vect}, {K::vect, K::vect, K::none},
      {K::bool_, K::vect, K::bool_}, {K::arg, K::bool_, K::arg}, {K::vect, K::arg, K::arg},
      {K::none, K::none, K::none}, {K::bool_, K::bool_, K::bool_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(operandKindToString(c.a) + " with " + operandKindToString(c.b));
    EXPECT_EQ(combineOperandKinds(c.a, c.b), c.result);
  }
}

TEST(VarTypeRules, PrintedNames) {
  EXPECT_EQ(varTypeToString(static_cast<VarType>(0)), "notype");
  EXPECT_EQ(varTypeToString(static_cast<VarType>(9)), "notype");
  EXPECT_EQ(operandKindToString(OperandKind::none), "none");
  EXPECT_EQ(operandKindToString(static_cast<OperandKind>(4)), "none");
  EXPECT_EQ(operandKindToString(OperandKind::bool_), "bool");
  EXPECT_EQ(operandKindToString(OperandKind::arg), "arg");
  EXPECT_EQ(operandKindToString(OperandKind::vect), "vect");
}

}  // namespace
}  // namespace orvane::sequencer
