#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "../../files/files_test_support.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/vector_element_type.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_param_factory.hpp"
#include "modules/framework/module_param_setter.hpp"
#include "modules/framework/numeric_conversions.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::param_tests {
namespace {

using logging::Severity;
using testing::LogCapture;
using testing::vectorOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A module's parameter map and lock with the counters of a change callback.
struct Params {
  ModuleParamMap map;
  std::mutex lock;
  int callbacks = 0;
  ModuleParamFactory factory{map, lock};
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
      // Only an occurrence that a "/" follows is the module's name.
      {"dataAcquisitionModuleX/dataAcquisitionModule/A", "/dataacquisitionmodulex/a"},
      {"X/dataAcquisitionModule", "/x/dataacquisitionmodule"},
      {"dataAcquisitionModule/", "/"},
      {"dataAcquisitionModule//Grid", "/grid"},
      // Longer than the room a key has in place.
      {"dataAcquisitionModule/A/Very/Long/Path/Of/Nested/Settings/Well/Beyond/What/Any/Module/Declares/Today",
       "/a/very/long/path/of/nested/settings/well/beyond/what/any/module/declares/today"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paramKeyFromPath("dataAcquisitionModule", c.path), c.key) << c.path;
    EXPECT_EQ(ParamKey("dataAcquisitionModule", c.path).view(), c.key) << c.path;
  }
}

TEST(ModuleParamDouble, ClampsWithWarningAndComparesTheRequestedValue) {
  Params p;
  const auto level = declare<double>(p.factory, "level", byDefault(1.0), onChange(p.callback()), range(0.0, 10.0));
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
  const auto value = declare<double>(p.factory, "value", byDefault(1.0), onChange(p.callback()));
  value->set(kNaN);
  EXPECT_TRUE(std::isnan(value->get()));
  value->set(kNaN);
  EXPECT_EQ(p.callbacks, 1);
}

// One parameter of every class, each bound to a member (the vector held by the parameter), with
// one change callback; they start at 1.0, false, "first" and {1.0, 2.0}.
struct EveryClass {
  explicit EveryClass(Params& p, const std::function<void()>& callback)
      : numberParam(declare<double>(p.factory, "number", bindTo(number), onChange(callback))),
        flagParam(declare<std::int64_t>(p.factory, "flag", bindTo(flag), onChange(callback))),
        textParam(declare<std::string>(p.factory, "text", bindTo(text), onChange(callback))),
        vectorParam(declare<std::vector<double>>(p.factory, "vector", byDefault(std::vector<double>{1.0, 2.0}),
                                                 onChange(callback))) {}

  double number = 1.0;
  bool flag = false;
  std::string text = "first";
  std::shared_ptr<ModuleParamDouble> numberParam;
  std::shared_ptr<ModuleParamInt> flagParam;
  std::shared_ptr<ModuleParamString> textParam;
  std::shared_ptr<ModuleParamVector<double>> vectorParam;
};

// A change callback refuses a value by throwing: every class then holds, and mirrors into its
// member, the value it held before, and the refusal reaches the setter's caller.
TEST(ModuleParam, AValueTheCallbackRefusesLeavesThePreviousOneHeldAndBound) {
  Params p;
  bool refuse = true;
  EveryClass params(p, [&] {
    ++p.callbacks;
    if (refuse) throw std::runtime_error("refused");
  });
  auto& [number, flag, text, numberParam, flagParam, textParam, vectorParam] = params;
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

// A read of the module's parameters as the module makes it: every parameter of its map, under its
// parameter lock, into one tree.
CoreNodeTree readParams(Params& p) {
  CoreNodeTree tree;
  std::lock_guard lock(p.lock);
  for (const auto& [key, param] : p.map) param->readIntoTree(tree);
  return tree;
}

// The value that the node of a parameter of `EveryClass` holds, as text ("1,2" for a vector).
std::string valueOf(const VqNode& node) {
  std::ostringstream text;
  if (const auto* number = dynamic_cast<const vqData<CoreDouble>*>(&node)) {
    text << number->chunks().back()->data.back().value;
  } else if (const auto* integer = dynamic_cast<const vqData<CoreInteger>*>(&node)) {
    text << integer->chunks().back()->data.back().value;
  } else if (const auto* string = dynamic_cast<const vqData<std::string>*>(&node)) {
    text << string->chunks().back()->data.back();
  } else if (const auto* vector = dynamic_cast<const vqData<CoreVectorData>*>(&node)) {
    const CoreVectorData& value = vector->chunks().back()->data.back();
    for (const double element : vectorToDouble(value.elementType, value)) {
      text << (text.tellp() > 0 ? "," : "") << element;
    }
  }
  return text.str();
}

// A callback that throws `KeptValueRefusal` reports the value as wrong and leaves it in force:
// the caller gets the failure it carries, and every class holds and mirrors the new value and
// marks it changed, so that the next read of the module's parameters gives it to a subscribed
// reader; brought by a set of the caller's, the value counts as that set.
TEST(ModuleParam, AKeptValueRefusalLeavesTheNewValueHeldAndBound) {
  Params p;
  EveryClass params(p, [&] {
    ++p.callbacks;
    throw KeptValueRefusal(std::make_exception_ptr(std::invalid_argument("ill formed")));
  });
  auto& [number, flag, text, numberParam, flagParam, textParam, vectorParam] = params;
  EXPECT_EQ(readParams(p).size(), 4u) << "a new parameter is in the first read";
  ASSERT_TRUE(readParams(p).empty());

  EXPECT_THROW(numberParam->set(2.0), std::invalid_argument);
  EXPECT_THROW(flagParam->set(std::int64_t{1}), std::invalid_argument);
  EXPECT_THROW(textParam->set(std::string("second")), std::invalid_argument);
  EXPECT_THROW(vectorParam->set(std::vector<double>{3.0}), std::invalid_argument);
  EXPECT_EQ(p.callbacks, 4);
  EXPECT_EQ(numberParam->get(), 2.0);
  EXPECT_EQ(number, 2.0);
  EXPECT_EQ(flagParam->get(), 1);
  EXPECT_TRUE(flag);
  EXPECT_EQ(textParam->get(), "second");
  EXPECT_EQ(text, "second");
  EXPECT_EQ(vectorParam->get(), (std::vector<double>{3.0}));

  // Module code's own sets are read, and are no sets of the caller's.
  using Value = std::variant<double, std::int64_t, std::string, CoreVectorData>;
  const struct {
    ModuleParam* param;
    const char* moduleValue;  // read after module code's set above
    Value callerValue;        // set as the worker applies a set of the caller's
    const char* read;         // read after that
  } cases[] = {
      {numberParam.get(), "2", 4.0, "4"},
      {flagParam.get(), "1", std::int64_t{0}, "0"},
      {textParam.get(), "second", std::string("third"), "third"},
      {vectorParam.get(), "3", vectorOf<double>(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, {5.0, 6.0}), "5,6"},
  };
  const CoreNodeTree afterModuleSets = readParams(p);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param->name());
    ASSERT_TRUE(afterModuleSets.contains(c.param->name()));
    EXPECT_EQ(valueOf(*afterModuleSets.at(c.param->name())), c.moduleValue);
    EXPECT_EQ(c.param->callerSets(), 0u);
  }
  EXPECT_EQ(afterModuleSets.size(), 4u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.param->name());
    EXPECT_THROW(std::visit([&](const auto& value) { makeModuleParamSetter(*c.param, value)->execute(); },
                            c.callerValue),
                 std::invalid_argument);
    EXPECT_EQ(c.param->callerSets(), 1u);
    const CoreNodeTree tree = readParams(p);
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_TRUE(tree.contains(c.param->name()));
    EXPECT_EQ(valueOf(*tree.at(c.param->name())), c.read);
  }
  EXPECT_EQ(p.callbacks, 8);
  EXPECT_EQ(number, 4.0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(text, "third");
}

TEST(ModuleParamRange, CustomMessagesAddressArgumentsByPosition) {
  Params p;
  const auto rate = declare<double>(p.factory, "refreshrate", byDefault(1.0),
                                    range(0.1, 200.0, "Rate %1$s set below %3$.1f", "Rate %1$s set above %3$.1f"));
  LogCapture log;
  rate->set(1000.0);
  rate->set(0.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Rate /refreshrate set above 200.0"));
  EXPECT_TRUE(log.contains(Severity::warning, "Rate /refreshrate set below 0.1"));
}

TEST(ModuleParamInt, SameValueDoesNothingAndDoublesSaturate) {
  Params p;
  const auto order = declare<std::int64_t>(p.factory, "order", byDefault(1), onChange(p.callback()), range(1, 8));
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
  const auto boolParam = declare<std::int64_t>(p.factory, "flag", bindTo(flag), onChange(p.callback()));
  const auto u32Param = declare<std::int64_t>(p.factory, "u32", bindTo(u32));
  const auto u64Param = declare<std::int64_t>(p.factory, "u64", bindTo(u64));
  const auto i32Param = declare<std::int64_t>(p.factory, "i32", bindTo(i32));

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
  const auto text = declare<std::string>(p.factory, "text", bindTo(member), onChange(p.callback()), deprecated);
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
  const auto value = declare<double>(p.factory, "value", byDefault(1.0));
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
  const auto first = declare<double>(p.factory, "save/fileformat", bindTo(member), range(0.0, 1.0));
  EXPECT_EQ(first->get(), 4.0);  // not clamped
  EXPECT_TRUE(p.map.contains("/save/fileformat"));
  EXPECT_TRUE(first->isSubscribed());
  const auto second = declare<double>(p.factory, "save/fileformat");
  EXPECT_EQ(p.map.at("/save/fileformat"), second);
  const auto flag = declare<std::int64_t>(p.factory, "flag", byDefault(true));
  EXPECT_EQ(flag->get(), 1);
}

// Each modifier as the parameter shows it: flags, binding, start value and range.
TEST(Declare, ModifiersBecomeFlagsBindingStartAndRange) {
  Params p;
  double gain = 2.5;
  bool enabled = true;
  std::uint32_t samples = 7;
  std::string label = "first";
  constexpr std::int32_t settable = ModuleParam::kSettable;
  using Bounds = std::optional<std::pair<double, double>>;  // none: every value of the type
  const struct {
    std::shared_ptr<ModuleParam> param;
    std::int32_t flags;
    bool bound;
    double number;
    std::string text;
    Bounds range;
  } cases[] = {
      {declare<double>(p.factory, "plain"), settable, false, 0.0, "", {}},
      {declare<double>(p.factory, "status", readOnly), ModuleParam::kReadOnly, false, 0.0, "", {}},
      {declare<double>(p.factory, "old", deprecated, byDefault(-1)), settable | ModuleParam::kDeprecated, false, -1.0,
       "", {}},
      {declare<double>(p.factory, "gain", bindTo(gain), range(0, 10)), settable, true, 2.5, "", Bounds({0.0, 10.0})},
      {declare<std::int64_t>(p.factory, "enable", bindTo(enabled), range(0, 1)), settable, true, 1, "",
       Bounds({0.0, 1.0})},
      {declare<std::int64_t>(p.factory, "samples", bindTo(samples)), settable, true, 7, "", {}},
      {declare<std::string>(p.factory, "label", bindTo(label)), settable, true, 0, "first", {}},
      {declare<std::string>(p.factory, "file", namesFile, byDefault("data")), settable | ModuleParam::kNamesFile,
       false, 0, "data", {}},
      {declare<CoreAdvisorWave>(p.factory, "wave", readOnly), ModuleParam::kReadOnly, false, 0, "", {}},
  };
  const auto expectRange = [](const auto& range, const Bounds& bounds) {
    using T = std::remove_cvref_t<decltype(range.min)>;
    EXPECT_EQ(range.min, bounds ? static_cast<T>(bounds->first) : std::numeric_limits<T>::lowest());
    EXPECT_EQ(range.max, bounds ? static_cast<T>(bounds->second) : std::numeric_limits<T>::max());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param->name());
    EXPECT_EQ(p.map.at(c.param->name()), c.param);
    EXPECT_EQ(c.param->flags(), c.flags);
    EXPECT_EQ(c.param->isBound(), c.bound);
    if (auto* number = dynamic_cast<ModuleParamDouble*>(c.param.get())) {
      EXPECT_EQ(number->get(), c.number);
      expectRange(number->range(), c.range);
      EXPECT_FALSE(number->acceptsNaN());
    } else if (auto* integer = dynamic_cast<ModuleParamInt*>(c.param.get())) {
      EXPECT_EQ(integer->get(), static_cast<std::int64_t>(c.number));
      expectRange(integer->range(), c.range);
    } else if (auto* text = dynamic_cast<ModuleParamString*>(c.param.get())) {
      EXPECT_EQ(text->get(), c.text);
    }
  }
  EXPECT_TRUE(declare<double>(p.factory, "offset", acceptNaN)->acceptsNaN());
}

// The few settings whose listed start is not the module's working value: the member keeps its
// own until the first set, which then reaches both.
TEST(Declare, AStartBesideABindingLeavesTheMemberUntilTheFirstSet) {
  Params p;
  double start = 1000.0;
  const auto param = declare<double>(p.factory, "freq/start", bindTo(start), byDefault(0.0), onChange(p.callback()));
  EXPECT_EQ(param->get(), 0.0);
  EXPECT_EQ(start, 1000.0);
  EXPECT_EQ(p.callbacks, 0);
  param->set(80.0);
  EXPECT_EQ(start, 80.0);
  EXPECT_EQ(p.callbacks, 1);
}

// A reaction named as a module function needs the module: parameters declared without one
// refuse it at once, not at the first change.
TEST(Declare, AModuleFunctionWithoutAModuleIsRefused) {
  Params p;
  EXPECT_THROW(declare<double>(p.factory, "gain", onChange(&BasicCoreModule::restartIfRunning)), std::logic_error);
  EXPECT_FALSE(p.map.contains("/gain"));
}

TEST(ModuleParamVector, EqualVectorsRunNoCallbackAndNaNAlwaysCounts) {
  Params p;
  const auto vector =
      declare<std::vector<double>>(p.factory, "coefficients", byDefault(std::vector<double>{1.0, 2.0}),
                                   onChange(p.callback()));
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

TEST(ModuleParamCoreAdvisorWave, WavesSetTogetherAreSwappedInAndRefusedAcrossModules) {
  Params p;
  auto first = std::make_shared<ModuleParamCoreAdvisorWave>(p.lock, "first", 1);
  auto second = std::make_shared<ModuleParamCoreAdvisorWave>(p.lock, "second", 1);
  const auto waveOf = [](double v) { return CoreAdvisorWave(1, 0, {0.0}, {v}, {0.0}); };
  const auto xOf = [](const CoreAdvisorWave& w) { return w.signals.at("x").at(0); };
  first->set(waveOf(1.0));
  second->set(waveOf(2.0));

  ModuleParamCoreAdvisorWave* const both[] = {first.get(), second.get()};
  CoreAdvisorWave waves[] = {waveOf(3.0), waveOf(4.0)};
  ModuleParamCoreAdvisorWave::setTogether(both, waves);
  EXPECT_EQ(xOf(first->get()), 3.0);
  EXPECT_EQ(xOf(second->get()), 4.0);
  EXPECT_EQ(xOf(waves[0]), 1.0);  // the waves replaced come back
  EXPECT_EQ(xOf(waves[1]), 2.0);

  Params other;
  auto foreign = std::make_shared<ModuleParamCoreAdvisorWave>(other.lock, "foreign", 1);
  ModuleParamCoreAdvisorWave* const mixed[] = {first.get(), foreign.get()};
  CoreAdvisorWave refused[] = {waveOf(5.0), waveOf(6.0)};
  EXPECT_THROW(ModuleParamCoreAdvisorWave::setTogether(mixed, refused), std::logic_error);
  EXPECT_THROW(ModuleParamCoreAdvisorWave::setTogether(both, std::span(refused, 1)), std::logic_error);
  EXPECT_EQ(xOf(first->get()), 3.0);
  EXPECT_EQ(xOf(second->get()), 4.0);
  EXPECT_EQ(foreign->get().sampleCount, 0u);
}

// Waves, integers and texts of one module published as one: swapped in under the lock, the
// caller's variables holding the values replaced, integers clamped and bound members mirrored,
// no change callback run, and a change marked only where the value changed.
TEST(ModuleParamPublication, TakesResultsOfEveryKindInAtOnce) {
  Params p;
  std::int64_t member = 0;
  const auto wave = std::make_shared<ModuleParamCoreAdvisorWave>(p.lock, "wave", 1);
  const auto length = declare<std::int64_t>(p.factory, "length", bindTo(member), range(0, 100), onChange(p.callback()));
  const auto same = declare<std::int64_t>(p.factory, "same", byDefault(7), onChange(p.callback()));
  const auto status = declare<std::string>(p.factory, "status", readOnly);
  for (ModuleParam* param : std::initializer_list<ModuleParam*>{wave.get(), length.get(), same.get(), status.get()}) {
    std::lock_guard lock(p.lock);
    CoreNodeTree tree;
    param->subscribe();
    param->readIntoTree(tree);  // a read: from here on a parameter is changed only when marked
  }
  CoreAdvisorWave newWave(1, 0, {0.0}, {5.0}, {0.0});
  std::int64_t newLength = 250;  // clamped to 100
  std::int64_t sameValue = 7;
  std::string newStatus = "OK";
  LogCapture log;
  ModuleParamPublication publication;
  publication.add(*wave, newWave);
  publication.add(*length, newLength);
  publication.add(*same, sameValue);
  publication.add(*status, newStatus);
  publication.publish();

  EXPECT_EQ(wave->get().signals.at("x").at(0), 5.0);
  EXPECT_EQ(newWave.sampleCount, 0u);  // the wave replaced
  EXPECT_EQ(length->get(), 100);
  EXPECT_EQ(member, 100);
  EXPECT_EQ(newLength, 0);  // the value replaced
  EXPECT_EQ(status->get(), "OK");
  EXPECT_EQ(newStatus, "");
  EXPECT_EQ(p.callbacks, 0);
  EXPECT_EQ(log.count(Severity::warning, "Module parameter /length clamped from 250 to 100"), 1u);
  EXPECT_TRUE(wave->hasChanged());
  EXPECT_TRUE(length->hasChanged());
  EXPECT_TRUE(status->hasChanged());
  EXPECT_FALSE(same->hasChanged());

  // Another module's parameter in the same publication: nothing is stored.
  Params other;
  const auto foreign = declare<std::int64_t>(other.factory, "foreign");
  std::int64_t refusedLength = 3;
  std::int64_t refusedForeign = 4;
  ModuleParamPublication mixed;
  mixed.add(*length, refusedLength);
  mixed.add(*foreign, refusedForeign);
  EXPECT_THROW(mixed.publish(), std::logic_error);
  EXPECT_EQ(length->get(), 100);
  EXPECT_EQ(foreign->get(), 0);
}

}  // namespace
}  // namespace orvane::param_tests
