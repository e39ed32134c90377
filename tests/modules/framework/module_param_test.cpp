#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/testing/log_capture.hpp"
#include "modules/framework/module_param_factory.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::param_tests {
namespace {

using logging::Severity;
using testing::LogCapture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A module's parameter map and lock with the counters of a change callback.
struct Params {
  ModuleParamMap map;
  std::mutex lock;
  int callbacks = 0;
  ModuleParamFactory factory{map, lock};
  void bump() { ++callbacks; }
  std::function<void()> callback() {
    return [this] { ++callbacks; };
  }
};

TEST(ValueChanged, TableOfPairs) {
  const struct {
    double a, b;
    bool changed;
  } cases[] = {
      {1.0, 1.0, false},          {1.0, 1.0 + 1e-13, false}, {1.0, 1.001, true},  {0.0, 0.0, false},
      {kNaN, kNaN, false},        {kNaN, 1.0, true},         {1.0, kNaN, true},   {kInf, kInf, false},
      {kInf, 1.0, true},          {1.0, -kInf, true},        {-kInf, kInf, true}, {0.0, 1e-300, true},
  };
  for (const auto& c : cases) EXPECT_EQ(valueChanged(c.a, c.b), c.changed) << c.a << " -> " << c.b;
}

TEST(ParamKeyFromPath, ModuleNameIsRemovedOnceAndExactly) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"dataAcquisitionModule/Grid/Mode", "/grid/mode"},
      {"/dataAcquisitionModule/grid/mode", "/grid/mode"},
      {"save/filename", "/save/filename"},
      {"DataAcquisitionModule/grid/mode", "/dataacquisitionmodule/grid/mode"},
      {"/x/dataAcquisitionModule/y", "/x/y"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(paramKeyFromPath("dataAcquisitionModule", c.path), c.key) << c.path;
}

TEST(ModuleParamDouble, ClampsWithWarningAndComparesTheRequestedValue) {
  Params p;
  std::shared_ptr<ModuleParamDouble> level;
  p.factory.makeUnboundDoubleParamWithCallback(level, "level", {0.0, 10.0}, 1.0, p, &Params::bump, 1);
  LogCapture log;
  level->set(12.0);
  EXPECT_EQ(level->get(), 10.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /level clamped from 12 to 10"));
  EXPECT_EQ(p.callbacks, 1);
  // Again above the maximum: the requested value differs from the held one, so it counts.
  level->set(13.0);
  EXPECT_EQ(p.callbacks, 2);
  EXPECT_EQ(log.count(Severity::warning, "clamped"), 2u);
  level->set(-1.0);
  EXPECT_EQ(level->get(), 0.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /level clamped from -1 to 0"));
}

TEST(ModuleParamDouble, NaNStoredUnclampedAndAgainUnchanged) {
  Params p;
  std::shared_ptr<ModuleParamDouble> value;
  p.factory.makeUnboundDoubleParamWithCallback(value, "value", {}, 1.0, p, &Params::bump, 1);
  value->set(kNaN);
  EXPECT_TRUE(std::isnan(value->get()));
  value->set(kNaN);
  EXPECT_EQ(p.callbacks, 1);
}

// A change callback refuses a value by throwing: every class then holds, and mirrors into its
// member, the value it held before, and the refusal reaches the setter's caller.
TEST(ModuleParam, AValueTheCallbackRefusesLeavesThePreviousOneHeldAndBound) {
  Params p;
  bool refuse = true;
  const auto refuser = [&] {
    ++p.callbacks;
    if (refuse) throw std::runtime_error("refused");
  };
  double number = 1.0;
  bool flag = false;
  std::string text = "first";
  std::shared_ptr<ModuleParamDouble> numberParam;
  std::shared_ptr<ModuleParamInt> flagParam;
  std::shared_ptr<ModuleParamString> textParam;
  std::shared_ptr<ModuleParamVector<double>> vectorParam;
  p.factory.makeDoubleParam(numberParam, "number", {}, number, makeDoubleValueRef(number), refuser, 1);
  p.factory.makeBoolBoundIntParam(flagParam, "flag", {}, flag, makeBoolValueRef(flag), refuser, 1);
  p.factory.makeStringParam(textParam, "text", text, makeStringValueRef(text), refuser, 1);
  p.factory.makeVectorParam(vectorParam, "vector", {1.0, 2.0},
                            std::make_unique<ModuleValueRefVoid<std::vector<double>>>(), refuser, 1);
  CoreNodeTree first;
  for (ModuleParam* param : {static_cast<ModuleParam*>(numberParam.get()), static_cast<ModuleParam*>(flagParam.get()),
                             static_cast<ModuleParam*>(textParam.get()), static_cast<ModuleParam*>(vectorParam.get())}) {
    param->readIntoTree(first);
  }

  EXPECT_THROW(numberParam->set(2.0), std::runtime_error);
  EXPECT_THROW(flagParam->set(std::int64_t{1}), std::runtime_error);
  EXPECT_THROW(textParam->set(std::string("second")), std::runtime_error);
  EXPECT_THROW(vectorParam->set(std::vector<double>{3.0}), std::runtime_error);
  EXPECT_EQ(p.callbacks, 4);
  EXPECT_EQ(numberParam->get(), 1.0);
  EXPECT_EQ(number, 1.0);
  EXPECT_EQ(flagParam->get(), 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(textParam->get(), "first");
  EXPECT_EQ(text, "first");
  EXPECT_EQ(vectorParam->get(), (std::vector<double>{1.0, 2.0}));
  // A reader that may have seen a refused value reads the restored one next.
  CoreNodeTree second;
  flagParam->readIntoTree(second);
  EXPECT_TRUE(second.contains("/flag"));

  refuse = false;
  numberParam->set(2.0);
  flagParam->set(std::int64_t{1});
  textParam->set(std::string("second"));
  EXPECT_EQ(number, 2.0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "second");
}

TEST(ModuleParamRange, CustomMessagesAddressArgumentsByPosition) {
  Params p;
  std::shared_ptr<ModuleParamDouble> rate;
  p.factory.makeUnboundDoubleParam(rate, "refreshrate",
                                   {0.1, 200.0, "Rate %1$s set below %3$.1f", "Rate %1$s set above %3$.1f"}, 1.0, 1);
  LogCapture log;
  rate->set(1000.0);
  rate->set(0.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Rate /refreshrate set above 200.0"));
  EXPECT_TRUE(log.contains(Severity::warning, "Rate /refreshrate set below 0.1"));
}

TEST(ModuleParamInt, SameValueDoesNothingAndDoublesSaturate) {
  Params p;
  std::shared_ptr<ModuleParamInt> order;
  p.factory.makeInt64Param(order, "order", {1, 8}, 1, makeUnboundIntValueRef(), p.callback(), 1);
  LogCapture log;
  order->set(std::int64_t{1});
  EXPECT_EQ(p.callbacks, 0);
  EXPECT_TRUE(log.records().empty());
  const struct {
    double requested;
    std::int64_t stored;
  } cases[] = {{2.7, 2}, {-2.7, 1}, {kInf, 8}, {-kInf, 1}, {1e300, 8}, {7.9, 7}};
  for (const auto& c : cases) {
    order->set(c.requested);
    EXPECT_EQ(order->get(), c.stored) << c.requested;
  }
  order->set(kNaN);
  EXPECT_EQ(order->get(), 7);
  EXPECT_TRUE(log.contains(Severity::warning, "has no integer value for NaN"));
}

TEST(ModuleValueIntRef, BindingsClampOrConvertTheMember) {
  Params p;
  bool flag = false;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  int i32 = 0;
  std::shared_ptr<ModuleParamInt> boolParam, u32Param, u64Param, i32Param;
  p.factory.makeBoundBoolParamWithCallback(boolParam, "flag", {}, flag, p, &Params::bump, 1);
  p.factory.makeBoundUint32Param(u32Param, "u32", {}, u32, 1);
  p.factory.makeBoundUint64Param(u64Param, "u64", {}, u64, 1);
  p.factory.makeInt64Param(i32Param, "i32", {}, 0, std::make_unique<ModuleValueIntRef<int>>(i32), {}, 1);

  boolParam->set(std::int64_t{5});
  EXPECT_EQ(boolParam->get(), 5);
  EXPECT_TRUE(flag);
  EXPECT_EQ(p.callbacks, 1);
  boolParam->set(std::int64_t{7});
  EXPECT_EQ(boolParam->get(), 7);
  EXPECT_EQ(p.callbacks, 1);

  const struct {
    std::shared_ptr<ModuleParamInt> param;
    std::int64_t requested;
    std::int64_t held;
    std::function<std::int64_t()> member;
  } cases[] = {
      {u32Param, -3, 0, [&] { return std::int64_t(u32); }},
      {u32Param, 5000000000, 4294967295, [&] { return std::int64_t(u32); }},
      {u64Param, -1, 0, [&] { return std::int64_t(u64); }},
      {u64Param, 5000000000, 5000000000, [&] { return std::int64_t(u64); }},
      {i32Param, 4294967297, 2147483647, [&] { return std::int64_t(i32); }},
      {i32Param, -4294967297, -2147483648, [&] { return std::int64_t(i32); }},
  };
  for (const auto& c : cases) {
    c.param->set(c.requested);
    EXPECT_EQ(c.param->get(), c.held) << c.param->name() << " " << c.requested;
    EXPECT_EQ(c.member(), c.held) << c.param->name() << " " << c.requested;
  }
}

TEST(ModuleParamString, EqualTextDoesNothingButDeprecationStillWarns) {
  Params p;
  std::string member = "a";
  std::shared_ptr<ModuleParamString> text;
  p.factory.makeStringParam(text, "text", "a", makeStringValueRef(member), p.callback(), 1 | ModuleParam::kDeprecated);
  LogCapture log;
  text->set(std::string("a"));
  EXPECT_EQ(p.callbacks, 0);
  EXPECT_EQ(log.count(Severity::warning,
                      "Module parameter /text is deprecated. See the Arvenic Programming Manual for more information."),
            1u);
  text->set(std::string("b"));
  EXPECT_EQ(member, "b");
  EXPECT_EQ(p.callbacks, 1);
  const struct {
    std::function<void()> set;
    const char* text;
  } numbers[] = {{[&] { text->setInt(-42, false); }, "-42"},
                 {[&] { text->setDouble(0.5, false); }, "0.5"},
                 {[&] { text->setDouble(1234567, false); }, "1.23457e+06"}};
  for (const auto& n : numbers) {
    n.set();
    EXPECT_EQ(text->get(), n.text);
  }
}

TEST(ModuleParam, ReadIntoTreeReportsEachChangeOnceWhileSubscribed) {
  Params p;
  std::shared_ptr<ModuleParamDouble> value;
  p.factory.makeUnboundDoubleParam(value, "value", {}, 1.0, 1);
  const auto read = [&] {
    CoreNodeTree tree;
    std::lock_guard lock(p.lock);
    value->readIntoTree(tree);
    return tree;
  };
  // Registered, so subscribed and unchanged: included in the first read only.
  EXPECT_EQ(read().count("/value"), 1u);
  EXPECT_TRUE(read().empty());
  value->set(2.0);
  EXPECT_TRUE(value->hasChanged());
  const CoreNodeTree tree = read();
  ASSERT_EQ(tree.count("/value"), 1u);
  const auto& node = dynamic_cast<const vqData<CoreDouble>&>(*tree.at("/value"));
  EXPECT_EQ(node.chunks().back()->data.back().value, 2.0);
  EXPECT_EQ(node.getLastChunkTimestamp(), 3u);
  value->unsubscribe();
  value->set(3.0);
  EXPECT_TRUE(read().empty());
  value->subscribe();
  EXPECT_EQ(read().count("/value"), 1u);
}

TEST(ModuleParamFactory, DeclarationStoresDefaultsAsGivenAndReplacesByName) {
  Params p;
  double member = 4.0;
  std::shared_ptr<ModuleParamDouble> first, second;
  p.factory.makeBoundDoubleParam(first, "save/fileformat", {0.0, 1.0}, 4.0, member, 1);
  EXPECT_EQ(first->get(), 4.0);  // not clamped
  EXPECT_TRUE(p.map.contains("/save/fileformat"));
  EXPECT_TRUE(first->isSubscribed());
  p.factory.makeUnboundDoubleParam(second, "save/fileformat", {}, 0.0, 1);
  EXPECT_EQ(p.map.at("/save/fileformat"), second);
  std::shared_ptr<ModuleParamInt> flag;
  p.factory.makeBoolBoundIntParam(flag, "flag", {}, true, makeUnboundIntValueRef(), {}, 1);
  EXPECT_EQ(flag->get(), 1);
}

TEST(ModuleParamVector, EqualVectorsRunNoCallbackAndNaNAlwaysCounts) {
  Params p;
  std::shared_ptr<ModuleParamVector<double>> vector;
  p.factory.makeVectorParam(vector, "coefficients", {1.0, 2.0}, p, &Params::bump, 1);
  EXPECT_EQ(vector->typeName(), "VQVectorData");
  const struct {
    std::vector<double> values;
    int callbacks;
  } steps[] = {
      {{1.0, 2.0}, 0}, {{1.0, 2.0, 3.0}, 1}, {{kNaN}, 2}, {{kNaN}, 3}, {{}, 4}, {{}, 4},
  };
  for (const auto& s : steps) {
    vector->set(s.values);
    EXPECT_EQ(p.callbacks, s.callbacks);
  }
  std::lock_guard lock(p.lock);
  const auto node = vector->makeNode();
  const auto& data = dynamic_cast<const vqData<CoreVectorData>&>(*node);
  ASSERT_EQ(data.chunks().size(), 1u);
  ASSERT_EQ(data.chunks().back()->data.size(), 1u);
  EXPECT_EQ(data.chunks().back()->data.back().elementType, 5u);
  EXPECT_EQ(data.chunks().back()->data.back().elementCount(), 0u);
}

TEST(ModuleParamCoreAdvisorWave, IsReadOnlyAndItsNodeCarriesFlag16) {
  Params p;
  auto wave = std::make_shared<ModuleParamCoreAdvisorWave>(p.lock, "bode", 1);
  EXPECT_TRUE(wave->isReadOnly());
  wave->set(CoreAdvisorWave{});
  std::lock_guard lock(p.lock);
  const auto node = wave->makeNode();
  EXPECT_TRUE(node->timestamped());
  EXPECT_EQ(node->getLastChunkHeader()->flags & 16u, 16u);
}

}  // namespace
}  // namespace orvane::param_tests
