// builtin-words FOLDER: runs a fixed set of built-in calls on every device code and writes one
// record file per device (FOLDER/device_N.asm, the format the record assembler reads) holding
// the entries of each call in order. A play or table marker becomes a comment line
// "; play MASK RATE PARAM AUX MARKERS EXTRA NOWAVE HOLD WORD" with the fields of its play
// configuration and the word the packing gives, so that an independent check can recompute it.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codegen/record_text.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/resources.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace {

using namespace orvane::sequencer;
using Args = std::vector<EvalResultValue>;

EvalResultValue number(std::int32_t v) { return {VarType::const_, OperandKind::none, Value(v), -1}; }
EvalResultValue real(double v) { return {VarType::const_, OperandKind::none, Value(v), -1}; }
EvalResultValue text(const char* s) { return {VarType::string, OperandKind::none, Value(std::string(s)), -1}; }
EvalResultValue var(std::int32_t reg) { return {VarType::var, OperandKind::none, Value(), reg}; }
EvalResultValue wave(const std::string& name) { return {VarType::wave, OperandKind::none, Value(name), -1}; }

struct Call {
  const char* name;
  std::function<Args(const std::string& a, const std::string& b, Resources& scope)> args;
  std::int32_t devices;  // mask of the device codes the call is valid on
};

std::int32_t constant(Resources& scope, const char* name) { return scope.readConst(name, true).value.toInt(); }

const std::vector<Call>& calls() {
  static const std::vector<Call> list = {
      {"playWave", [](auto& a, auto&, auto&) { return Args{wave(a)}; }, 55},
      {"playWave", [](auto& a, auto& b, auto&) { return Args{wave(a), wave(b), number(3)}; }, 55},
      {"playWave", [](auto&, auto& b, auto&) { return Args{number(2), wave(b)}; }, 55},
      {"playWaveNow", [](auto& a, auto&, auto&) { return Args{wave(a)}; }, 5},
      {"playWaveDigTrigger", [](auto& a, auto&, auto&) { return Args{number(2), wave(a)}; }, 2},
      {"playAuxWave", [](auto& a, auto&, auto&) { return Args{wave(a), number(8)}; }, 5},
      {"playWaveIndexed", [](auto& a, auto&, auto&) { return Args{wave(a), number(16), number(64), number(1)}; }, 5},
      {"playHold", [](auto&, auto&, auto&) { return Args{number(64)}; }, 50},
      {"playZero", [](auto&, auto&, auto&) { return Args{number(96), number(2)}; }, 63},
      {"setWaveDIO", [](auto& a, auto&, auto&) { return Args{number(3), wave(a)}; }, 2},
      {"wait", [](auto&, auto&, auto&) { return Args{number(100)}; }, 63},
      {"wait", [](auto&, auto&, auto&) { return Args{number(4)}; }, 5},
      {"wait", [](auto&, auto&, auto&) { return Args{var(3)}; }, 63},
      {"waitTrigger", [](auto&, auto&, auto&) { return Args{number(0x300000), number(0x100000)}; }, 63},
      {"getDigTrigger", [](auto&, auto&, auto&) { return Args{number(1)}; }, 63},
      {"getTrigger", [](auto&, auto&, auto&) { return Args{number(0x10000000)}; }, 63},
      {"setTrigger", [](auto&, auto&, auto&) { return Args{number(5)}; }, 63},
      {"waitDigTrigger", [](auto&, auto&, auto&) { return Args{number(2)}; }, 58},
      {"waitDigTrigger", [](auto&, auto&, auto&) { return Args{number(2), number(1)}; }, 5},
      {"waitAnaTrigger", [](auto&, auto&, auto&) { return Args{number(1), number(1)}; }, 5},
      // A program is DIO-started or Tsync-started, never both.
      {"waitDIOTrigger", [](auto&, auto&, auto&) { return Args{}; }, 3},
      {"waitTsyncTrigger", [](auto&, auto&, auto&) { return Args{}; }, 60},
      {"waitDemodSample", [](auto&, auto&, auto&) { return Args{number(3)}; }, 1},
      {"waitDemodOscPhase", [](auto&, auto&, auto&) { return Args{number(8)}; }, 1},
      {"waitQAResultTrigger", [](auto&, auto&, auto&) { return Args{}; }, 4},
      {"waitSineOscPhase", [](auto&, auto&, auto&) { return Args{number(1)}; }, 2},
      {"waitSineOscPhase", [](auto&, auto&, auto&) { return Args{}; }, 48},
      {"waitWave", [](auto&, auto&, auto&) { return Args{}; }, 55},
      {"waitPlayQueueEmpty", [](auto&, auto&, auto&) { return Args{}; }, 2},
      {"executeTableEntry", [](auto&, auto&, auto&) { return Args{number(17), number(9)}; }, 50},
      {"executeTableEntry", [](auto&, auto&, auto&) { return Args{var(4)}; }, 50},
      {"getFeedback",
       [](auto&, auto&, Resources& s) { return Args{number(constant(s, "TSYNC_DATA_RAW")), var(6)}; }, 56},
      {"getTsyncData", [](auto&, auto&, Resources& s) { return Args{number(constant(s, "TSYNC_DATA_RAW"))}; }, 12},
      {"setDouble", [](auto&, auto&, auto&) { return Args{text("demods/0/rate"), real(1000)}; }, 1},
      {"setDouble", [](auto&, auto&, auto&) { return Args{text("pids/3/center"), real(0.1), real(3)}; }, 1},
      {"setDouble", [](auto&, auto&, auto&) { return Args{text("inputpwas/1/samplecount"), var(5)}; }, 1},
      {"setInt", [](auto&, auto&, auto&) { return Args{text("sigouts/0/on"), number(1)}; }, 7},
      {"setDouble", [](auto&, auto&, auto&) { return Args{text("oscs/0/freq"), real(1e6)}; }, 7},
      {"setDouble", [](auto&, auto&, auto&) { return Args{text("sines/0/phaseshift"), real(-90)}; }, 2},
      {"configFreqSweep", [](auto&, auto&, auto&) { return Args{number(0), real(-1e6), real(2.5e6)}; }, 56},
      {"setOscFreq", [](auto&, auto&, auto&) { return Args{number(0), real(123.456e6)}; }, 56},
      {"setSweepStep", [](auto&, auto&, auto&) { return Args{number(0), var(3)}; }, 56},
      {"setSinePhase", [](auto&, auto&, auto&) { return Args{number(1), real(-45)}; }, 2},
      {"incrementSinePhase", [](auto&, auto&, auto&) { return Args{real(270)}; }, 48},
      {"resetOscPhase", [](auto&, auto&, auto&) { return Args{}; }, 62},
      {"getSweeperLength", [](auto&, auto&, auto&) { return Args{number(1)}; }, 5},
      {"startQA", [](auto&, auto&, auto&) { return Args{number(1), number(0x3ff), number(1), number(31), number(0xc1)}; }, 8},
      {"startQA", [](auto&, auto&, auto&) { return Args{number(0x3ff), number(1), number(31), number(0xc1)}; }, 4},
      {"getQAResult", [](auto&, auto&, auto&) { return Args{}; }, 4},
      {"getCnt", [](auto&, auto&, auto&) { return Args{number(1)}; }, 2},
      {"setID", [](auto&, auto&, auto&) { return Args{number(0x12345)}; }, 55},
      {"getUserReg", [](auto&, auto&, auto&) { return Args{number(15)}; }, 63},
      {"setUserReg", [](auto&, auto&, auto&) { return Args{number(3), number(-7)}; }, 63},
      {"resetRTLoggerTimestamp", [](auto&, auto&, auto&) { return Args{}; }, 54},
      {"at", [](auto&, auto&, auto&) { return Args{number(100000)}; }, 5},
      {"now", [](auto&, auto&, auto&) { return Args{}; }, 5},
      {"setPRNGRange", [](auto&, auto&, auto&) { return Args{number(5), number(65534)}; }, 50},
      {"setPRNGSeed", [](auto&, auto&, auto&) { return Args{number(65535)}; }, 50},
      {"getPRNGValue", [](auto&, auto&, auto&) { return Args{}; }, 50},
  };
  return list;
}

// A node write or oscillator call whose value words an independent check recomputes: the kind
// of word, the value, and the devices it runs on.
struct ValueCall {
  const char* kind;
  const char* name;
  const char* path;  // empty: the oscillator or sine built-ins, which take no path
  double value;
  std::int32_t devices;
};

const std::vector<ValueCall>& valueCalls() {
  static const std::vector<ValueCall> list = {
      {"Float", "setDouble", "demods/0/rate", 1000, 1},
      {"Float", "setDouble", "demods/1/timeconstant", -3.3e-7, 1},
      {"Float", "setInt", "sigouts/1/offset", 0.1, 1},
      {"Double", "setDouble", "pids/3/center", 0.1, 1},
      {"Double", "setDouble", "auxouts/2/preoffset", -12345.678, 5},
      {"Long", "setDouble", "inputpwas/1/samplecount", 123456789012.0, 1},
      {"Long", "setDouble", "outputpwas/0/samplecount", -5.5, 1},
      {"Integer", "setDouble", "sigouts/0/on", 123456, 7},
      {"Integer", "setDouble", "demods/3/order", -7.9, 1},
      {"Frequency", "setDouble", "oscs/0/freq", 1e6, 7},
      {"Frequency", "setDouble", "oscs/0/freq", 123456789, 7},
      {"Frequency", "setDouble", "oscs/0/freq", -299792458.25, 7},
      {"Phase", "setDouble", "sines/0/phaseshift", 45.5, 2},
      {"Phase", "setDouble", "sines/1/phaseshift", -359.9, 2},
      {"Phase", "setDouble", "sines/2/phaseshift", 1e7 + 0.3, 2},
      {"Frequency", "setOscFreq", "", 123.456e6, 56},
      {"Frequency", "setOscFreq", "", -987654.321, 56},
      {"Phase", "setSinePhase", "", 33.3, 48},
      {"Phase", "incrementSinePhase", "", -123.45, 48},
  };
  return list;
}

Args valueArgs(const ValueCall& c, std::int32_t device) {
  const EvalResultValue v{VarType::const_, OperandKind::none, Value(c.value), -1};
  if (*c.path) return {text(c.path), v};
  if (std::string(c.name) == "setOscFreq") return {number(0), v};
  if (device == 2) return {number(0), v};
  return {v};
}

// The records of one call's entries; markers other than plays and tables leave no line.
void writeEntries(std::ostream& out, const std::vector<AsmEntry>& entries) {
  for (const AsmEntry& e : entries) {
    const Assembler& r = e.instruction;
    if (r.opcode == pseudo::LABEL) {
      out << r.label << ":\n";
    } else if (r.opcode != pseudo::NONE) {
      out << testing::recordText(r) << "\n";
    } else if (e.node && (e.node->type == NodeType::play || e.node->type == NodeType::table)) {
      const PlayConfig& c = e.node->playSettings;
      out << "; play " << c.channelMask << " " << c.rate << " " << c.playParam << " " << c.aux << " " << c.markerBits
          << " " << c.extraBits << " " << c.noWaveform << " " << c.hold << " " << c.pack(-1) << "\n";
    }
  }
}

int writeDevice(std::int32_t device, const std::string& folder) {
  const DeviceConstants constants = getDeviceConstants(static_cast<std::uint32_t>(device));
  AWGCompilerConfig config;
  config.deviceCode = device;
  auto table = std::make_shared<Wavetable>(&constants, 0, 0, "");
  auto ignore = [](const std::string&) {};
  auto generator = std::make_shared<WaveformGenerator>(table, ignore);
  auto asmCommands = std::make_shared<AsmCommands>(device, ignore, [] { return newRegister(); });
  auto staticScope = StaticResources::create(ignore);
  staticScope->fillPredefined(device, std::numeric_limits<double>::quiet_NaN(), constants.sampleClock,
                              static_cast<std::int32_t>(constants.tsyncDataShift));
  std::shared_ptr<Resources> global = GlobalResources::create(staticScope);
  CustomFunctions functions(config, constants, table, generator, asmCommands, ignore);
  std::vector<double> samples(256);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i) / 256.0;
  Signal marked(samples, 1);
  marked.markers.assign(samples.size(), 1);
  marked.channelMarkers = {1};
  const std::string a = table->newGeneratedWaveform(marked, "words", {Value(1)})->name;
  const std::string b = table->newGeneratedWaveform(Signal(std::vector<double>(128, 0.5), 1), "words", {Value(2)})->name;

  std::ofstream out(folder + "/device_" + std::to_string(device) + ".asm");
  out << "; device " << device << "\n";
  for (const Call& call : calls()) {
    if ((call.devices & device) == 0) continue;
    out << "; call " << call.name << "\n";
    // Registers restart at 1 for every call, so that each fits the sequencer's sixteen.
    global = GlobalResources::create(staticScope);
    try {
      writeEntries(out, functions.call(call.name, call.args(a, b, *global), global)->asmList);
    } catch (const std::exception& e) {
      std::cerr << "device " << device << ", " << call.name << ": " << e.what() << "\n";
      return 1;
    }
  }
  char value[64];
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.17g", functions.getSampleRate());
  for (const ValueCall& call : valueCalls()) {
    if ((call.devices & device) == 0) continue;
    std::snprintf(value, sizeof value, "%.17g", call.value);
    out << "; value " << call.kind << " " << value << " " << rate << "\n";
    global = GlobalResources::create(staticScope);
    try {
      writeEntries(out, functions.call(call.name, valueArgs(call, device), global)->asmList);
    } catch (const std::exception& e) {
      std::cerr << "device " << device << ", " << call.name << " " << call.path << ": " << e.what() << "\n";
      return 1;
    }
  }
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: builtin-words FOLDER\n";
    return 2;
  }
  int status = 0;
  for (std::int32_t device : {1, 2, 4, 8, 16, 32}) status |= writeDevice(device, argv[1]);
  return status;
}
