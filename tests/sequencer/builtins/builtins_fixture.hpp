#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codegen/record_text.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/front/resources.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer::testing {

using Texts = std::vector<std::string>;
using Args = std::vector<EvalResultValue>;

inline EvalResultValue constArg(double v) { return {VarType::const_, OperandKind::none, Value(v), -1}; }
inline EvalResultValue intArg(std::int32_t v) { return {VarType::const_, OperandKind::none, Value(v), -1}; }
inline EvalResultValue cvarArg(std::int32_t v) { return {VarType::cvar, OperandKind::none, Value(v), -1}; }
inline EvalResultValue varArg(std::int32_t reg) { return {VarType::var, OperandKind::none, Value(), reg}; }
inline EvalResultValue stringArg(const std::string& s) { return {VarType::string, OperandKind::none, Value(s), -1}; }
inline EvalResultValue waveArg(const std::string& s) { return {VarType::wave, OperandKind::none, Value(s), -1}; }
inline EvalResultValue placeholderArg() { return {VarType::const_, OperandKind::arg, Value(0), -1}; }

// The entries that load `word` into register d and store it to I/O `io`: a word beyond one
// immediate field is built from its low 12 bits and its upper 20.
inline Texts put(std::int32_t d, std::uint32_t word, std::int32_t io) {
  const std::string reg = std::to_string(d);
  const std::string store = "st s" + reg + " [" + std::to_string(io) + "]";
  if (word + 0x7ffffu <= 0xffffdu) {
    return {"addi d" + reg + " s0 [" + std::to_string(static_cast<std::int32_t>(word)) + "]", store};
  }
  Texts out{"addi d" + reg + " s0 [" + std::to_string(word & 0xfffu) + "]"};
  if ((word >> 12) != 0) out.push_back("addiu d" + reg + " s" + reg + " [" + std::to_string(word >> 12) + "]");
  out.push_back(store);
  return out;
}

inline Texts join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One compilation's built-in functions for a device code: configuration, wave table,
// generator, builders, the predefined constants and a global scope, with the warnings sent.
class BuiltinsFixture {
 public:
  explicit BuiltinsFixture(std::int32_t deviceCode, std::uint64_t cores = 1, std::uint64_t core = 0,
                           bool fifo = false)
      : constants(getDeviceConstants(static_cast<std::uint32_t>(deviceCode))) {
    config.deviceCode = deviceCode;
    config.coreCount = cores;
    config.core = core;
    config.fifoMode = fifo;
    table = std::make_shared<Wavetable>(&constants, 0, 0, "");
    auto warn = [this](const std::string& text) { warnings.push_back(text); };
    generator = std::make_shared<WaveformGenerator>(table, warn);
    asmCommands = std::make_shared<AsmCommands>(deviceCode, warn, [] { return newRegister(); });
    staticScope = StaticResources::create(warn);
    staticScope->fillPredefined(deviceCode, config.sampleRate, constants.sampleClock,
                                static_cast<std::int32_t>(constants.tsyncDataShift));
    // A global scope restarts the register and label counters at 1 and 0.
    global = GlobalResources::create(staticScope);
    resetAsmIdCounter();
    functions = std::make_unique<CustomFunctions>(config, constants, table, generator, asmCommands, warn);
    functions->staticResources = staticScope;
  }

  std::shared_ptr<EvalResults> call(const std::string& name, const Args& args = {}) {
    return functions->call(name, args, global);
  }
  Texts texts(const std::string& name, const Args& args = {}) { return recordTexts(call(name, args)->asmList); }

  // The message of the refusal of a call; empty when the call succeeds.
  std::string refusal(const std::string& name, const Args& args = {}) {
    try {
      call(name, args);
    } catch (const CustomFunctionsException& e) {
      return e.what();
    } catch (const CustomFunctionsValueException& e) {
      return e.what();
    } catch (const WavetableException& e) {
      return e.what();
    }
    return "";
  }

  // A generated one-channel waveform of `length` samples (or `channels` channels).
  std::string wave(std::size_t length, std::uint16_t channels = 1) {
    Signal s(std::vector<double>(length * channels, 0.5), channels);
    return table->newGeneratedWaveform(s, "test", {Value(static_cast<std::int32_t>(counter++))})->name;
  }

  DeviceConstants constants;
  AWGCompilerConfig config;
  std::shared_ptr<Wavetable> table;
  std::shared_ptr<WaveformGenerator> generator;
  std::shared_ptr<AsmCommands> asmCommands;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<Resources> global;
  std::vector<std::string> warnings;
  std::unique_ptr<CustomFunctions> functions;
  int counter = 0;
};

// A call and the message the built-ins refuse it with.
struct RefusedCall {
  std::int32_t device;
  const char* name;
  Args args;
  std::string expected;
};

// Runs each call on a fresh fixture of its device and checks the message of its refusal.
inline void expectRefusalMessages(std::initializer_list<RefusedCall> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BuiltinsFixture f(c.device);
    EXPECT_EQ(f.refusal(c.name, c.args), c.expected);
  }
}

// A call the built-ins refuse with `expected`: as a value refusal naming the first argument
// when `valueException`, else as a plain refusal.
struct ExpectedRefusal {
  std::int32_t device;
  const char* name;
  Args args;
  const char* expected;
  bool valueException;
};

// Runs each call on a fresh fixture of its device and checks its refusal.
inline void expectRefusals(std::initializer_list<ExpectedRefusal> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BuiltinsFixture f(c.device);
    try {
      f.call(c.name, c.args);
      ADD_FAILURE() << "accepted";
    } catch (const CustomFunctionsException& e) {
      EXPECT_FALSE(c.valueException);
      EXPECT_EQ(std::string(e.what()), c.expected);
    } catch (const CustomFunctionsValueException& e) {
      EXPECT_TRUE(c.valueException);
      EXPECT_EQ(std::string(e.what()), c.expected);
      EXPECT_EQ(e.argumentIndex, 0u);
    }
  }
}

}  // namespace orvane::sequencer::testing
