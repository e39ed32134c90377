#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {
namespace {

constexpr double kNoRate = std::numeric_limits<double>::quiet_NaN();

struct Device {
  std::int32_t code;
  double clock;
  std::int32_t shift;
};
constexpr Device kDevices[] = {{1, 1.8e9, 0}, {2, 2.4e9, 10}, {4, 1.8e9, 0}, {8, 2e9, 10}, {16, 2e9, 12}, {32, 2e9, 12}};

struct Expected {
  double value;
  std::set<std::int32_t> devices;
};

// The reference list: name, value and the device codes that define it, one constant a line.
std::multimap<std::string, Expected> readReference() {
  std::ifstream in(ORVANE_SEQUENCER_TEST_DATA "/predefined_constants.tsv");
  EXPECT_TRUE(in) << "reference list missing";
  std::multimap<std::string, Expected> reference;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, value, devices;
    std::getline(fields, name, '\t');
    std::getline(fields, value, '\t');
    std::getline(fields, devices, '\t');
    Expected expected{std::stod(value), {}};
    std::istringstream codes(devices);
    for (std::string code; std::getline(codes, code, ',');) expected.devices.insert(std::stoi(code));
    reference.emplace(name, expected);
  }
  return reference;
}

std::shared_ptr<StaticResources> filled(const Device& device, double rate, std::vector<std::string>* warnings = nullptr) {
  auto scope = StaticResources::create([warnings](const std::string& text) {
    if (warnings) warnings->push_back(text);
  });
  scope->fillPredefined(device.code, rate, device.clock, device.shift);
  return scope;
}

TEST(PredefinedConstants, EveryDeviceHasExactlyTheReferenceSetWithItsValues) {
  const auto reference = readReference();
  const std::map<std::int32_t, std::size_t> counts = {{1, 118}, {2, 117}, {4, 131}, {8, 144}, {16, 118}, {32, 120}};
  std::set<std::string> allNames;
  for (const auto& device : kDevices) {
    SCOPED_TRACE("device code " + std::to_string(device.code));
    const auto scope = filled(device, kNoRate);
    std::map<std::string, const Variable*> actual;
    for (const auto& v : scope->variables()) {
      EXPECT_TRUE(actual.emplace(v.name, &v).second) << "declared twice: " << v.name;
      allNames.insert(v.name);
      EXPECT_EQ(v.type, VarType::const_) << v.name;
      EXPECT_EQ(v.value.type(), ValueType::double_) << v.name;
      EXPECT_EQ(v.reg, -1) << v.name;
      EXPECT_TRUE(v.initialised) << v.name;
      const bool boolean = v.name == "true" || v.name == "false";
      EXPECT_EQ(v.kind, boolean ? OperandKind::bool_ : OperandKind::none) << v.name;
    }
    EXPECT_EQ(actual.size(), counts.at(device.code));
    EXPECT_EQ(scope->variables().back().name, "false");

    std::size_t expectedCount = 0;
    for (const auto& [name, expected] : reference) {
      if (!expected.devices.count(device.code)) continue;
      ++expectedCount;
      const auto it = actual.find(name);
      if (it == actual.end()) {
        ADD_FAILURE() << "missing " << name;
        continue;
      }
      EXPECT_EQ(it->second->value.toDouble(), expected.value) << name;
    }
    // Only DEVICE_SAMPLE_RATE is declared beyond the reference list.
    const bool hasRate = device.code != 2;
    EXPECT_EQ(expectedCount + (hasRate ? 1 : 0), actual.size());
    EXPECT_EQ(actual.count("DEVICE_SAMPLE_RATE"), hasRate ? 1u : 0u);
    if (hasRate) {
      EXPECT_EQ(actual.at("DEVICE_SAMPLE_RATE")->value.toDouble(), device.clock);
    }
  }
  EXPECT_EQ(allNames.size(), 187u);
}

TEST(PredefinedConstants, AConfiguredSampleRateWinsOnEveryDevice) {
  for (const auto& device : kDevices) {
    SCOPED_TRACE("device code " + std::to_string(device.code));
    const auto scope = filled(device, 1.5e9);
    EXPECT_EQ(scope->readConst("DEVICE_SAMPLE_RATE", true).value.toDouble(), 1.5e9);
  }
}

TEST(PredefinedConstants, SampleRateUseIsNotedEvenWhenTheNameIsUnknown) {
  const auto scope = filled(kDevices[1], kNoRate);  // KORAX, no configured rate
  auto global = GlobalResources::create(scope);
  EXPECT_FALSE(scope->sampleRateUsed);
  try {
    global->getVarType("DEVICE_SAMPLE_RATE");
    FAIL() << "DEVICE_SAMPLE_RATE exists";
  } catch (const ResourcesException& e) {
    EXPECT_STREQ(e.what(), "tried to access unknown variable 'DEVICE_SAMPLE_RATE'");
  }
  EXPECT_TRUE(scope->sampleRateUsed);
}

TEST(PredefinedConstants, DeprecatedConstantsWarnOnEveryLookUp) {
  std::vector<std::string> warnings;
  const auto scope = filled(kDevices[0], kNoRate, &warnings);
  auto global = GlobalResources::create(scope);
  EXPECT_EQ(global->getVarType("AWG_MONITOR_TRIGGER"), VarType::const_);
  EXPECT_EQ(global->readConst("AWG_INTEGRATION_ARM", true).value.toDouble(), 67043328.0);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "constant 'AWG_MONITOR_TRIGGER' is deprecated, please use 'startQA' function");
  EXPECT_EQ(warnings[1], "constant 'AWG_INTEGRATION_ARM' is deprecated, please use 'startQA' function");
  EXPECT_TRUE(global->hasVariable("AWG_INTEGRATION_TRIGGER"));
  EXPECT_EQ(warnings.size(), 2u) << "hasVariable warns about nothing";
}

TEST(PredefinedConstants, TimeTriggerIsBit31) {
  const auto scope = filled(kDevices[4], kNoRate);
  const Value value = scope->readConst("AWG_TIME_TRIGGER", true).value;
  EXPECT_EQ(value.toDouble(), -2147483648.0);
  EXPECT_EQ(static_cast<std::uint32_t>(value.toInt()), 0x80000000u);
}

TEST(PredefinedConstants, NamesCannotBeDeclaredAgain) {
  const auto scope = filled(kDevices[0], kNoRate);
  auto global = GlobalResources::create(scope);
  for (const char* name : {"true", "M_PI", "AWG_TRIGGER1"}) {
    SCOPED_TRACE(name);
    try {
      global->declareVar(name, OperandKind::none);
      FAIL() << "declared";
    } catch (const ResourcesException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("tried to define '") + name + "' but it is already defined");
    }
  }
}

}  // namespace
}  // namespace orvane::sequencer
