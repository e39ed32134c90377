// Node tables, the written-node list, the option query and the node-write built-ins.
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "foundation/text_utils.hpp"
#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

// I/O addresses of the node-write interface.
constexpr std::int32_t kCommandCode = 16;
constexpr std::int32_t kCommandAddress = 17;
constexpr std::int32_t kCommandWord0 = 18;
constexpr std::int32_t kCommandWord1 = 19;
constexpr std::int32_t kCommandThird = 20;
constexpr std::int32_t kDirectAddress1 = 22;
constexpr std::int32_t kDirectWord0 = 23;
constexpr std::int32_t kDirectAddress2 = 24;
constexpr std::int32_t kDirectWord1 = 25;
// Read back and stored again after a command write on KORAX.
constexpr std::int32_t kCommandReadBack = 0;

// The single-precision value nearest 2^23 / 360: degrees to 23-bit phase words.
constexpr float kPhaseScale = 23301.689453125f;

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct CorePrefix {
  std::string_view digits;
  std::string_view path;
};

// "/DIGITS/REST" where REST holds at least two word characters or slashes and ends in a word
// character; one pass, no backtracking.
std::optional<CorePrefix> matchCorePrefix(std::string_view text) {
  if (text.empty() || text[0] != '/') return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == 1 || i >= text.size() || text[i] != '/') return std::nullopt;
  const std::string_view rest = text.substr(i + 1);
  if (rest.size() < 2 || !isWordChar(rest.back())) return std::nullopt;
  for (const char c : rest) {
    if (!isWordChar(c) && c != '/') return std::nullopt;
  }
  return CorePrefix{text.substr(1, i - 1), rest};
}

std::uint32_t parseCoreNumber(std::string_view digits) {
  std::uint64_t n = 0;
  for (const char c : digits) {
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      throw CustomFunctionsException("stoul argument out of range");
    }
  }
  return static_cast<std::uint32_t>(n);
}

// "sines/DIGITS/oscselect", letters in any case.
bool isSineOscSelect(std::string_view text) {
  if (!startsWithIgnoringAsciiCase(text, "sines/")) return false;
  std::size_t i = 6;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == 6) return false;
  const std::string_view tail = text.substr(i);
  return tail.size() == 10 && startsWithIgnoringAsciiCase(tail, "/oscselect");
}

// True when the value has a fraction an integer word drops; a value beyond the range is
// reported by the range clamp instead.
bool losesFraction(double v) { return std::isfinite(v) && v != std::trunc(v); }

std::uint32_t lowWord(std::uint64_t w) { return static_cast<std::uint32_t>(w); }
std::uint32_t highWord(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 32); }

// Single precision, rounded to nearest; a finite value beyond its range becomes an infinity.
float toFloat(double v) {
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

std::uint32_t floatBits(double v) { return std::bit_cast<std::uint32_t>(toFloat(v)); }

}  // namespace

std::int32_t degreesToPhaseWord(float degrees) {
  const float scaled = degrees * kPhaseScale;
  // Rounded half away from zero; only the word's low bits matter, so a turn count beyond the
  // 32-bit range is reduced exactly first.
  const auto a = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::int64_t>(std::fmod(std::round(static_cast<double>(scaled)), 4294967296.0))));
  if (a == 0x400000) return a;
  if ((a & 0x400000) != 0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) | 0xffc00000u);
  return a & 0x3fffff;
}

std::int32_t CustomFunctions::phaseWord(double degrees, std::uint64_t position) {
  // NaN, the infinities and phases whose scaled single-precision value overflows have no word.
  if (!std::isfinite(toFloat(degrees) * kPhaseScale)) {
    throw CustomFunctionsValueException(formatCompilerMessage(5, degrees, 32), position);
  }
  return degreesToPhaseWord(toFloat(degrees));
}

void CustomFunctions::getNodeTable() {
  if (nodeTable_) return;
  const std::int32_t table = nodeTableForDevice(config_.deviceCode);
  if (table == 0) throw CustomFunctionsException(formatCompilerMessage(211, config_.deviceCode));
  nodeTable_ = std::make_unique<NodeTable>(nodeTableRows(table));
}

NodeTableEntry CustomFunctions::findNode(const std::string& path) {
  getNodeTable();
  const NodeTableEntry* entry = nodeTable_->find(path);
  if (entry == nullptr) throw CustomFunctionsValueException(formatCompilerMessage(128, path), 0);
  return *entry;
}

void CustomFunctions::recordNodeWrite(std::uint32_t address, std::uint32_t words) {
  for (std::size_t i = 0; i < writtenNodes.size(); i += 2) {
    if (writtenNodes[i] == address) return;
  }
  writtenNodes.push_back(address);
  writtenNodes.push_back(words);
}

bool CustomFunctions::useOption(const std::string& keyword) {
  for (const auto& installed : config_.options) {
    if (installed == keyword) {
      usedOptions.insert(keyword);
      return true;
    }
  }
  return false;
}

double CustomFunctions::getSampleRate() const {
  if (staticResources && staticResources->hasVariable("DEVICE_SAMPLE_RATE")) {
    return staticResources->readConst("DEVICE_SAMPLE_RATE", true).value.toDouble();
  }
  return deviceConstants_.sampleClock;
}

CustomFunctions::Result CustomFunctions::setInt(const Args& args, Scope) {
  checkDeviceSupport("setInt", 7);
  if (args.size() != 2) throw CustomFunctionsException(getCompilerMessage(184));
  if (args[0].varType != VarType::string) {
    throw CustomFunctionsException(formatCompilerMessage(185, varTypeToString(args[0].varType)));
  }
  if (!isNumberArg(args[1])) {
    throw CustomFunctionsException(formatCompilerMessage(186, varTypeToString(args[1].varType)));
  }
  const EvalResultValue third{VarType::const_, OperandKind::none, Value(1.0), -1};
  return setNode(args[0], args[1], third);
}

CustomFunctions::Result CustomFunctions::setDouble(const Args& args, Scope) {
  checkDeviceSupport("setDouble", 7);
  if (args.size() != 2 && args.size() != 3) throw CustomFunctionsException(getCompilerMessage(180));
  const EvalResultValue third =
      args.size() == 3 ? args[2] : EvalResultValue{VarType::const_, OperandKind::none, Value(1.0), -1};
  if (args[0].varType != VarType::string) {
    throw CustomFunctionsException(formatCompilerMessage(181, varTypeToString(args[0].varType)));
  }
  if (!isNumberArg(args[1])) {
    throw CustomFunctionsException(formatCompilerMessage(182, varTypeToString(args[1].varType)));
  }
  if (!isConstOrCvar(third)) {
    throw CustomFunctionsException(formatCompilerMessage(183, varTypeToString(third.varType)));
  }
  return setNode(args[0], args[1], third);
}

CustomFunctions::Result CustomFunctions::setNode(const EvalResultValue& path, const EvalResultValue& value,
                                                 const EvalResultValue& third) {
  auto results = makeEvalResults();
  if (path.operandKind == OperandKind::arg) return results;
  const std::string written = path.value.toString();
  std::string text = written;
  if (const auto prefix = matchCorePrefix(written)) {
    // A prefix naming this core's own position writes nothing; any other prefix is dropped and
    // the node written. Stored programs rely on this rule, so it stays as the language has it.
    if (parseCoreNumber(prefix->digits) == config_.core) return results;
    text = std::string(prefix->path);
  }
  const NodeTableEntry entry = findNode(text);
  if (isSineOscSelect(text) && !useOption("PZ")) {
    throw CustomFunctionsValueException(formatCompilerMessage(129, text), 0);
  }
  EvalResults generated;
  if (entry.direct) {
    emitDirectWrite(generated, entry, value, written, text);
  } else {
    emitCommandWrite(generated, entry, value, third, written, text);
  }
  recordNodeWrite(entry.address, nodeValueWords(entry.kind));
  results->appendAsm(std::move(generated.asmList));
  if (!entry.direct && config_.coreCount > 1) appendSync(results);
  return results;
}

std::vector<std::uint32_t> CustomFunctions::constantWords(const EvalResultValue& value, NodeValueKind kind,
                                                          const std::string& path) {
  const double v = value.value.toDouble();
  // NaN has no integer, fixed-point or phase word; floating-point nodes carry it as it is.
  if (std::isnan(v) && kind != NodeValueKind::Float && kind != NodeValueKind::Double) {
    const int bits = kind == NodeValueKind::Integer || kind == NodeValueKind::Phase ? 32 : 64;
    throw CustomFunctionsValueException(formatCompilerMessage(5, v, bits), 1);
  }
  switch (kind) {
    case NodeValueKind::Integer: {
      if (losesFraction(v)) warn(formatCompilerMessage(125, path, "integer"));
      return {static_cast<std::uint32_t>(asmCommands_->valueToImmediate(value.value))};
    }
    case NodeValueKind::Long: {
      if (!(v >= 0 && v <= 2147483647.0 && v == std::trunc(v))) warn(formatCompilerMessage(125, path, "long"));
      std::int64_t n;
      if (v >= kTwoTo63 || v < -kTwoTo63) {
        warn(formatCompilerMessage(5, v, 64));
        n = v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      } else {
        n = static_cast<std::int64_t>(v);
      }
      const auto w = static_cast<std::uint64_t>(n);
      return {lowWord(w), highWord(w)};
    }
    case NodeValueKind::Float: return {floatBits(v)};
    case NodeValueKind::Double: {
      const auto w = std::bit_cast<std::uint64_t>(v);
      return {lowWord(w), highWord(w)};
    }
    case NodeValueKind::Frequency: {
      const auto w = static_cast<std::uint64_t>(frequencyWord(v, 1));
      return {lowWord(w), highWord(w)};
    }
    case NodeValueKind::Phase: return {static_cast<std::uint32_t>(phaseWord(v, 1))};
  }
  return {};
}

void CustomFunctions::emitCommandWrite(EvalResults& results, const NodeTableEntry& entry,
                                       const EvalResultValue& value, const EvalResultValue& third,
                                       const std::string& written, const std::string& path) {
  const bool var = value.varType == VarType::var;
  if (var && entry.kind == NodeValueKind::Frequency) {
    throw CustomFunctionsException(formatCompilerMessage(124, written));
  }
  if (var && entry.kind == NodeValueKind::Phase) throw CustomFunctionsException(formatCompilerMessage(127, written));
  std::int32_t code = 0;
  switch (entry.kind) {
    case NodeValueKind::Integer: code = 1; break;
    case NodeValueKind::Long: code = 2; break;
    case NodeValueKind::Float: code = var ? 12 : 3; break;
    case NodeValueKind::Double: code = var ? 13 : 4; break;
    case NodeValueKind::Frequency: code = 2; break;
    case NodeValueKind::Phase: code = 3; break;
  }
  const std::int32_t d = newRegister();
  storeWord(results, d, static_cast<std::uint32_t>(code), kCommandCode);
  storeWord(results, d, entry.address, kCommandAddress);
  emitValueWords(results, d, entry.kind, value, path, kCommandWord0, kCommandWord1);
  if (entry.kind != NodeValueKind::Frequency && entry.kind != NodeValueKind::Phase) {
    const double t = third.value.toDouble();
    if (losesFraction(t)) warn(formatCompilerMessage(125, path, "integer"));
    storeWord(results, d, floatBits(t), kCommandThird);
  }
  if (config_.deviceCode == 2) {
    const std::int32_t r = newRegister();
    results.appendAsm(asmCommands_->LUSER(r, kCommandReadBack));
    results.appendAsm(asmCommands_->SUSER(r, kCommandReadBack));
  }
  results.appendAsm(asmCommands_->TRAP());
}

void CustomFunctions::emitDirectWrite(EvalResults& results, const NodeTableEntry& entry,
                                      const EvalResultValue& value, const std::string& written,
                                      const std::string& path) {
  const bool var = value.varType == VarType::var;
  if (var) {
    switch (entry.kind) {
      case NodeValueKind::Float:
      case NodeValueKind::Double: throw CustomFunctionsException(formatCompilerMessage(124, written));
      case NodeValueKind::Frequency: throw CustomFunctionsException(formatCompilerMessage(126, written));
      case NodeValueKind::Phase: throw CustomFunctionsException(formatCompilerMessage(127, written));
      default: break;
    }
  }
  const std::int32_t d = newRegister();
  emitValueWords(results, d, entry.kind, value, path, kDirectWord0, kDirectWord1);
  storeWord(results, d, entry.localAddress, nodeValueWords(entry.kind) == 2 ? kDirectAddress2 : kDirectAddress1);
}

void CustomFunctions::emitValueWords(EvalResults& results, std::int32_t reg, NodeValueKind kind,
                                     const EvalResultValue& value, const std::string& path, std::int32_t word0,
                                     std::int32_t word1) {
  if (value.varType == VarType::var) {
    results.appendAsm(asmCommands_->SUSER(value.reg, word0));
    if (kind == NodeValueKind::Long) results.appendAsm(asmCommands_->SUSER(0, word1));
    return;
  }
  const auto words = constantWords(value, kind, path);
  storeWord(results, reg, words[0], word0);
  if (words.size() > 1) storeWord(results, reg, words[1], word1);
}

}  // namespace orvane::sequencer
