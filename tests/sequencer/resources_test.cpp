#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {
namespace {

// A static scope with a few predefined names and a global scope on it.
class ScopesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    staticScope = StaticResources::create([this](const std::string& text) { warnings.push_back(text); });
    staticScope->declareConst("M_PI", 3.14, OperandKind::none);
    global = GlobalResources::create(staticScope);
  }

  // The text of the ResourcesException `action` throws, or "" when it throws none.
  static std::string failure(const std::function<void()>& action) {
    try {
      action();
    } catch (const ResourcesException& e) {
      return e.what();
    }
    return "";
  }

  std::vector<std::string> warnings;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

TEST_F(ScopesTest, InnerDeclarationsHideOuterOnesAndPredefinedNamesAreTaken) {
  global->declareConst("x", 1.0, OperandKind::none);
  auto inner = global->createChild("if-true");
  EXPECT_EQ(inner->name(), "global:if-true");
  inner->declareConst("x", 2.0, OperandKind::none);
  EXPECT_EQ(inner->readConst("x", true).value.toDouble(), 2.0);
  EXPECT_EQ(global->readConst("x", true).value.toDouble(), 1.0);
  EXPECT_EQ(failure([&] { global->declareVar("x", OperandKind::none); }),
            "tried to define 'x' but it is already defined");
  EXPECT_EQ(failure([&] { inner->declareCvar("M_PI", OperandKind::none); }),
            "tried to define 'M_PI' but it is already defined");
}

TEST_F(ScopesTest, ReadsCheckInitialisationAndType) {
  global->declareConst("c", OperandKind::none);
  global->declareVar("v", OperandKind::none);
  global->declareString("s", OperandKind::none);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"uninitialised const", [&] { global->readConst("c", true); }, "tried to access uninitialized variable 'c'"},
      {"unknown", [&] { global->readCvar("nope", false); }, "tried to access uninitialized variable 'nope'"},
      {"const as cvar", [&] { global->readCvar("c", false); }, "type mismatch, can't write cvar to const"},
      {"var as string", [&] { global->readString("v", false); }, "type mismatch, can't read var as string"},
      {"unknown type", [&] { global->getVarType("nope"); }, "tried to access unknown variable 'nope'"},
      {"uninitialised var", [&] { global->checkVarReadable("v"); }, "tried to access uninitialized variable 'v'"},
      {"const write to var", [&] { global->assignConst("v", 1, OperandKind::none, false); },
       "type mismatch, can't write const to var"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.action), c.expected);
  }
  EXPECT_EQ(global->readConst("c", false).value.toInt(), 0);
  global->assignString("s", "text", OperandKind::none);
  EXPECT_EQ(failure([&] { global->checkVarReadable("s"); }), "type mismatch, can't read string as var");
}

TEST_F(ScopesTest, ConstAssignmentRules) {
  global->declareConst("c", OperandKind::none);
  global->declareCvar("cv", OperandKind::none);
  global->assignConst("c", 1, OperandKind::none, false);
  EXPECT_EQ(failure([&] { global->assignConst("c", 2, OperandKind::none, false); }), "tried to modify const value");
  global->assignConst("c", 3, OperandKind::none, true);
  EXPECT_EQ(global->readConst("c", true).value.toDouble(), 3.0);
  for (int i = 0; i < 3; ++i) global->assignCvar("cv", i, OperandKind::none);
  EXPECT_EQ(global->readCvar("cv", true).value.toDouble(), 2.0);

  auto loop = global->createChild("for-body");
  loop->setScopeKind(ScopeKind::loop);
  loop->declareConst("inner", OperandKind::none);
  EXPECT_EQ(failure([&] { loop->assignConst("inner", 1, OperandKind::none, false); }),
            "can't modify a const variable depending on a var or inside of a repeat loop");
  auto branch = global->createChild("if-true");
  branch->setScopeKind(ScopeKind::branch);
  EXPECT_EQ(failure([&] { branch->assignCvar("cv", 5, OperandKind::none); }),
            "can't modify a cvar variable depending on a var or inside of a repeat loop");
  branch->setScopeKind(ScopeKind::loop);
  EXPECT_EQ(branch->scopeKind(), ScopeKind::loopedBranch);
}

TEST_F(ScopesTest, AssignmentThroughATrialScopeKeepsTheValueButInitialises) {
  global->declareConst("c", OperandKind::none);
  auto trial = global->createChild("if-false");
  trial->trialMode = true;
  trial->assignConst("c", 7, OperandKind::none, false);
  EXPECT_EQ(global->readConst("c", true).value.toInt(), 0);
  EXPECT_EQ(failure([&] { global->assignConst("c", 1, OperandKind::none, false); }), "tried to modify const value");
}

TEST_F(ScopesTest, FunctionsOverloadAndMatch) {
  auto f = global->declareFunction("f", "(const)", VarType::void_);
  EXPECT_EQ(failure([&] { global->declareFunction("f", "(var)", VarType::void_); }),
            "tried to define 'f' but it is already defined");
  global->declareFunction("f", "(string)", VarType::void_);
  EXPECT_EQ(global->findFunction("f", "(cvar)"), f);
  EXPECT_TRUE(global->hasFunction("f", ""));
  EXPECT_FALSE(global->hasFunction("f", "(wave)"));
  auto inner = global->createChild("body");
  auto innerF = inner->declareFunction("f", "(const)", VarType::var);
  EXPECT_EQ(inner->findFunction("f", "(const)"), innerF);
  EXPECT_EQ(inner->listFunctionSignatures("f"), (std::vector<std::string>{"f(const)", "f(const)", "f(string)"}));
  EXPECT_FALSE(global->hasMain());
  global->declareFunction("main", "()", VarType::void_);
  EXPECT_TRUE(global->hasMain());
  EXPECT_TRUE(f->matches("(var)"));
  EXPECT_FALSE(f->matches("()"));
}

TEST_F(ScopesTest, ParametersAndReturnInformation) {
  auto f = global->declareFunction("f", "(var)", VarType::const_);
  EXPECT_EQ(failure([&] { f->declareParameter("a", VarType::var); }),
            "function 'f' can't have a var argument with a const return value");
  EXPECT_EQ(failure([&] { f->declareParameter("a", VarType::void_); }),
            "invalid argument type void in function 'f'; expects argument 'a' to be const, cvar, string, wave or var");
  f->declareParameter("a", VarType::const_);
  EXPECT_EQ(failure([&] { f->declareParameter("a", VarType::cvar); }), "tried to define 'a' but it is already defined");
  ASSERT_EQ(f->parameters.size(), 1u);
  EXPECT_TRUE(f->scope->readConst("a", true).value.type() != ValueType::none);

  EXPECT_EQ(failure([&] { global->getReturnType(); }), "return statement not in a function");
  auto body = f->scope->createChild("if-true");
  body->setReturnValue(Value(4.0));
  EXPECT_EQ(f->scope->getReturnValue().toDouble(), 4.0);
  body->setReturnRegister(9);
  EXPECT_EQ(body->getReturnRegister(), 9);
  EXPECT_EQ(body->getReturnType(), VarType::const_);
  f->resetScope();
  EXPECT_EQ(f->scope->name(), "f(var)");
  EXPECT_EQ(f->scope->getReturnRegister(), 9);
  EXPECT_EQ(f->scope->variables().size(), 1u);
}

TEST_F(ScopesTest, CountersRestartWithEachGlobalScope) {
  EXPECT_EQ(newRegister(), 1);
  EXPECT_EQ(newRegister(), 2);
  EXPECT_EQ(makeUniqueLabel("a"), "a0");
  EXPECT_EQ(makeUniqueLabel("b"), "b1");
  EXPECT_EQ(makeUniqueLabel(""), "label2");
  waveformRandomEngine().discard(17);
  global = GlobalResources::create(staticScope);
  EXPECT_EQ(newRegister(), 1);
  EXPECT_EQ(makeUniqueLabel("x"), "x0");
  std::mt19937_64 reference(5489);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(waveformRandomEngine()(), reference());
}

TEST_F(ScopesTest, VarRegistersAndTheDump) {
  global->declareVar("v", OperandKind::none);
  global->declareConst("c", 2.5, OperandKind::none);
  global->declareFunction("g", "(const, var)", VarType::void_);
  global->createChild("for-body")->setScopeKind(ScopeKind::loop);
  EXPECT_EQ(global->getRegister("v"), 1);
  std::ostringstream out;
  global->print(out);
  const std::string text = out.str();
  // The address between the parentheses is not compared.
  const auto afterAddress = text.find(", ");
  EXPECT_EQ(text.substr(0, 14), "scope global (");
  EXPECT_EQ(text.substr(afterAddress, 2 + 1 + 37 + 14 + 11 + 18 + 1),
            ", )\n------------------------------------\nv: v(Reg: 1)\nc: c -> 2.5\nf: g(const, var)\n\n");
  EXPECT_NE(text.find("scope global:for-body ("), std::string::npos);
  EXPECT_NE(text.find(", Loop)\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::sequencer
