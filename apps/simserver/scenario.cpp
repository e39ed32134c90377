#include "simserver/scenario.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "binmsg/byte_order.hpp"
#include "device/device_type_code.hpp"
#include "foundation/exceptions.hpp"
#include "simserver/device_profiles.hpp"

namespace orvane::sim {

namespace {

// Ordered, so that a device's nodes keep the order of their declaration.
using json = nlohmann::ordered_json;

// Where in the document a value sits, for messages: "devices[1].nodes["/x"].value".
class Context {
 public:
  Context(std::string origin, std::string where) : origin_(std::move(origin)), where_(std::move(where)) {}
  Context operator/(const std::string& key) const { return {origin_, where_.empty() ? key : where_ + "." + key}; }
  Context operator[](std::size_t index) const { return {origin_, where_ + "[" + std::to_string(index) + "]"}; }
  Context named(const std::string& key) const { return {origin_, where_ + "[\"" + key + "\"]"}; }

  [[noreturn]] void fail(const std::string& problem) const {
    throw ScenarioError(origin_ + ": " + (where_.empty() ? "" : where_ + ": ") + problem);
  }

 private:
  std::string origin_;
  std::string where_;
};

void allowKeys(const json& object, const Context& at, std::initializer_list<const char*> keys) {
  if (!object.is_object()) at.fail("expected a JSON object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) (at / key).fail("unknown key");
  }
}

double number(const json& value, const Context& at) {
  if (!value.is_number()) at.fail("expected a number");
  return value.get<double>();
}

double positive(const json& value, const Context& at) {
  const double v = number(value, at);
  if (!(v > 0) || !std::isfinite(v)) at.fail("expected a number above 0");
  return v;
}

std::int64_t integer(const json& value, const Context& at) {
  if (!value.is_number_integer()) at.fail("expected an integer");
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    at.fail("integer out of range");
  }
  return value.get<std::int64_t>();
}

std::uint64_t count(const json& value, const Context& at) {
  const std::int64_t v = integer(value, at);
  if (v < 0) at.fail("expected a count of 0 or more");
  return static_cast<std::uint64_t>(v);
}

std::string text(const json& value, const Context& at) {
  if (!value.is_string()) at.fail("expected a text");
  return value.get<std::string>();
}

SimTime seconds(const json& value, const Context& at) {
  const double s = positive(value, at);
  if (s > 1e6) at.fail("period longer than 1e6 seconds");
  return SimTime(static_cast<std::int64_t>(s * 1e9));
}

Revision revision(const json& value, const Context& at) {
  static const std::regex form("([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,5})");
  const std::string t = text(value, at);
  std::smatch m;
  if (!std::regex_match(t, m, form)) at.fail("'" + t + "' is not a revision like 23.2.41338");
  return Revision(std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]));
}

// The "refuse" key: true or false, or the status word an instrument refuses with (0 to 21,
// 65534 or 65535), which the server reports as its result code.
void refusal(const json& value, const Context& at, NodeSpec& n) {
  if (value.is_boolean()) {
    n.refuseSets = value.get<bool>();
    return;
  }
  const std::uint64_t status = count(value, at);
  if (status > 21 && status != 0xFFFE && status != 0xFFFF) at.fail("expected true, false or a device status 0 to 21, 65534 or 65535");
  n.refuseSets = true;
  n.refuseCode = static_cast<std::uint16_t>(deviceStatusToResult(static_cast<std::uint16_t>(status)));
}

// The "clamp" key of a numeric node: [lowest, highest].
std::pair<double, double> clampRange(const json& value, const Context& at) {
  if (!value.is_array() || value.size() != 2) at.fail("expected [lowest, highest]");
  const double low = number(value[0], at[0]);
  const double high = number(value[1], at[1]);
  if (!(low <= high)) at.fail("lowest above highest");
  return {low, high};
}

bool flag(const json& value, const Context& at) {
  if (!value.is_boolean()) at.fail("expected true or false");
  return value.get<bool>();
}

std::uint8_t elementType(const json& value, const Context& at) {
  static const char* names[] = {"uint8", "uint16", "uint32", "uint64", "float", "double",
                                "asciiz", "complex_float", "complex_double"};
  const std::string t = text(value, at);
  for (std::uint8_t i = 0; i < 9; ++i) {
    if (t == names[i]) return i;
  }
  at.fail("unknown element type '" + t + "'");
}

VectorValue vectorValue(const json& node, const Context& at) {
  VectorValue v;
  v.elementType = node.contains("element") ? elementType(node["element"], at / "element") : 5;
  const Context valueAt = at / "value";
  if (!node.contains("value")) return v;
  const json& value = node["value"];
  if (v.elementType == 6) {
    const std::string t = text(value, valueAt);
    v.data.assign(t.begin(), t.end());
    return v;
  }
  if (!value.is_array()) valueAt.fail("expected an array of numbers");
  const bool complex = v.elementType == 7 || v.elementType == 8;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Context e = valueAt[i];
    auto put = [&](auto x) { detail::appendLittle(v.data, x); };
    switch (v.elementType) {
      case 0: put(static_cast<std::uint8_t>(count(value[i], e))); break;
      case 1: put(static_cast<std::uint16_t>(count(value[i], e))); break;
      case 2: put(static_cast<std::uint32_t>(count(value[i], e))); break;
      case 3: put(static_cast<std::uint64_t>(count(value[i], e))); break;
      case 4: put(static_cast<float>(number(value[i], e))); break;
      case 5: put(number(value[i], e)); break;
      default:
        if (!complex || !value[i].is_array() || value[i].size() != 2) e.fail("expected [real, imaginary]");
        if (v.elementType == 7) {
          put(static_cast<float>(number(value[i][0], e)));
          put(static_cast<float>(number(value[i][1], e)));
        } else {
          put(number(value[i][0], e));
          put(number(value[i][1], e));
        }
    }
    if (v.data.size() > maxVectorBytes) valueAt.fail("vector larger than " + std::to_string(maxVectorBytes) + " bytes");
  }
  return v;
}

SimValue scalar(const std::string& type, const json& value, const Context& at) {
  if (type == "integer") return value.is_null() ? std::int64_t{0} : integer(value, at);
  if (type == "double") return value.is_null() ? 0.0 : number(value, at);
  if (type == "text") return ByteValue{value.is_null() ? std::string() : text(value, at), true};
  if (type == "complex") {
    if (value.is_null()) return std::complex<double>{};
    if (!value.is_array() || value.size() != 2) at.fail("expected [real, imaginary]");
    return std::complex<double>(number(value[0], at), number(value[1], at));
  }
  if (type == "bytes") {
    ByteValue b{std::string(), false};
    if (value.is_null()) return b;
    if (!value.is_array()) at.fail("expected an array of byte values");
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::uint64_t byte = count(value[i], at[i]);
      if (byte > 255) at[i].fail("byte value above 255");
      b.bytes.push_back(static_cast<char>(byte));
    }
    return b;
  }
  at.fail("unknown node type '" + type + "'");
}

GeneratorSpec generator(const json& spec, const std::string& type, const SimValue& initial, const Context& at) {
  if (!spec.is_object() || !spec.contains("kind")) at.fail("expected an object with a \"kind\"");
  const std::string kind = text(spec["kind"], at / "kind");
  GeneratorSpec g;
  if (kind == "toggle") {
    allowKeys(spec, at, {"kind", "period", "other"});
    g.kind = GeneratorSpec::Kind::toggling;
    if (spec.contains("period")) g.period = seconds(spec["period"], at / "period");
    if (const auto* i = std::get_if<std::int64_t>(&initial)) {
      g.other = spec.contains("other") ? integer(spec["other"], at / "other") : (*i == 0 ? 1 : 0);
    } else if (std::holds_alternative<double>(initial)) {
      if (!spec.contains("other")) (at / "other").fail("required for a double node");
      g.other = number(spec["other"], at / "other");
    } else {
      at.fail("toggling needs an integer or double node");
    }
    return g;
  }
  if (kind == "sequence") {
    allowKeys(spec, at, {"kind", "period", "values"});
    if (!std::holds_alternative<std::int64_t>(initial) && !std::holds_alternative<double>(initial) &&
        !std::holds_alternative<ByteValue>(initial)) {
      at.fail("a sequence needs an integer, double or text node");
    }
    g.kind = GeneratorSpec::Kind::sequence;
    if (spec.contains("period")) g.period = seconds(spec["period"], at / "period");
    const Context valuesAt = at / "values";
    if (!spec.contains("values") || !spec["values"].is_array() || spec["values"].empty()) {
      valuesAt.fail("expected a non-empty array of values");
    }
    for (std::size_t i = 0; i < spec["values"].size(); ++i) g.values.push_back(scalar(type, spec["values"][i], valuesAt[i]));
    return g;
  }
  if (kind == "randomwalk") {
    allowKeys(spec, at, {"kind", "period", "step", "min", "max", "seed"});
    const auto* start = std::get_if<double>(&initial);
    if (start == nullptr) at.fail("a random walk needs a double node");
    g.kind = GeneratorSpec::Kind::randomWalk;
    g.walk.start = *start;
    if (spec.contains("period")) g.walk.period = seconds(spec["period"], at / "period");
    if (spec.contains("step")) g.walk.step = number(spec["step"], at / "step");
    if (spec.contains("min")) g.walk.min = number(spec["min"], at / "min");
    if (spec.contains("max")) g.walk.max = number(spec["max"], at / "max");
    if (spec.contains("seed")) g.walk.seed = count(spec["seed"], at / "seed");
    if (g.walk.min > g.walk.max) at.fail("min is above max");
    return g;
  }
  at.fail("unknown generator kind '" + kind + "' (toggle, sequence or randomwalk)");
}

// A stream of complex-double result vectors: {"type": "vectorstream", "period": s,
// "length": n, "resultlogger": bool}.
NodeSpec vectorStreamNode(NodeSpec n, const json& spec, const Context& at) {
  allowKeys(spec, at, {"type", "period", "length", "resultlogger"});
  GeneratorSpec g;
  g.kind = GeneratorSpec::Kind::vectorStream;
  if (spec.contains("period")) g.vectors.period = seconds(spec["period"], at / "period");
  if (g.vectors.period < std::chrono::milliseconds(1)) (at / "period").fail("period shorter than 0.001 seconds");
  if (spec.contains("length")) {
    const std::uint64_t length = count(spec["length"], at / "length");
    if (length == 0 || length > maxVectorStreamLength) {
      (at / "length").fail("expected 1 to " + std::to_string(maxVectorStreamLength) + " elements");
    }
    g.vectors.length = static_cast<std::uint32_t>(length);
  }
  if (spec.contains("resultlogger")) g.vectors.resultLogger = flag(spec["resultlogger"], at / "resultlogger");
  // Until the first vector falls due, the node holds an empty vector of the stream's kind.
  n.value = VectorStream::vector(0, 0, g.vectors.resultLogger);
  n.generator = g;
  n.setting = false;
  return n;
}

// The error stream of a PID closing a simulated loop: {"type": "pidloop", "seed": n, "noise": s,
// "drift": s, "timeconstant": s}. It sits at "/pids/K/stream/error" and reads the gains of
// "/pids/K/p", "i", "d" and the rate of "/pids/K/stream/rate".
NodeSpec pidLoopNode(NodeSpec n, const json& spec, const Context& at) {
  allowKeys(spec, at, {"type", "seed", "noise", "drift", "timeconstant"});
  static const std::regex pathForm("/pids/[0-9]+/stream/error");
  if (!std::regex_match(n.path, pathForm)) at.fail("a pidloop node sits at /pids/K/stream/error");
  GeneratorSpec g;
  g.kind = GeneratorSpec::Kind::pidLoop;
  if (spec.contains("seed")) g.pidLoop.seed = count(spec["seed"], at / "seed");
  if (spec.contains("noise")) g.pidLoop.noise = number(spec["noise"], at / "noise");
  if (spec.contains("drift")) g.pidLoop.drift = number(spec["drift"], at / "drift");
  if (spec.contains("timeconstant")) g.pidLoop.timeConstant = positive(spec["timeconstant"], at / "timeconstant");
  if (!(g.pidLoop.noise >= 0.0) || !(g.pidLoop.drift >= 0.0)) at.fail("noise and drift must not be negative");
  n.value = 0.0;
  n.generator = g;
  n.setting = false;
  return n;
}

// The record a sample stream type sends, or nothing for another type.
std::optional<SampleRecord> sampleRecordOf(const std::string& type) {
  if (type == "demod") return SampleRecord::demod;
  if (type == "impedance") return SampleRecord::impedance;
  if (type == "auxin") return SampleRecord::auxIn;
  if (type == "dio") return SampleRecord::dio;
  if (type == "counter") return SampleRecord::counter;
  if (type == "trigger") return SampleRecord::trigger;
  return std::nullopt;
}

// Samples per step of a pattern or ramp: 1 or more.
std::uint64_t hold(const json& value, const Context& at) {
  const std::uint64_t samples = count(value, at);
  if (samples == 0) at.fail("expected 1 or more samples");
  return samples;
}

// {"values": [words], "hold": samples, "awgrows": rows}; AWG rows only on trigger words, whose
// bits from 18 up then carry the row.
BitPattern bitPattern(const json& spec, const Context& at, bool trigger) {
  if (trigger) {
    allowKeys(spec, at, {"values", "hold", "awgrows"});
  } else {
    allowKeys(spec, at, {"values", "hold"});
  }
  BitPattern pattern;
  if (!spec.contains("values") || !spec["values"].is_array() || spec["values"].empty()) {
    (at / "values").fail("expected a non-empty array of words");
  }
  const Context valuesAt = at / "values";
  if (spec["values"].size() > 65536) valuesAt.fail("more than 65536 words");
  for (std::size_t i = 0; i < spec["values"].size(); ++i) {
    const std::uint64_t word = count(spec["values"][i], valuesAt[i]);
    if (word > 0xFFFFFFFF) valuesAt[i].fail("expected a 32-bit word");
    pattern.values.push_back(static_cast<std::uint32_t>(word));
  }
  if (spec.contains("hold")) pattern.hold = hold(spec["hold"], at / "hold");
  if (spec.contains("awgrows")) {
    const std::uint64_t rows = count(spec["awgrows"], at / "awgrows");
    if (rows == 0 || rows > (1u << (32 - BitPattern::awgRowShift))) (at / "awgrows").fail("expected 1 to 16384 rows");
    for (std::size_t i = 0; i < pattern.values.size(); ++i) {
      if (pattern.values[i] >> BitPattern::awgRowShift != 0) valuesAt[i].fail("bits 18 and up carry the AWG row");
    }
    pattern.awgRows = static_cast<std::uint32_t>(rows);
  }
  return pattern;
}

// {"step": n, "hold": samples}.
CountRamp countRamp(const json& spec, const Context& at) {
  allowKeys(spec, at, {"step", "hold"});
  CountRamp ramp;
  if (spec.contains("step")) ramp.step = integer(spec["step"], at / "step");
  if (spec.contains("hold")) ramp.hold = hold(spec["hold"], at / "hold");
  return ramp;
}

// The keys a sample stream of each record type takes.
void allowSampleKeys(const json& spec, SampleRecord record, const Context& at) {
  switch (record) {
    case SampleRecord::demod:
      allowKeys(spec, at, {"type", "rate", "gaps", "frequency", "amplitude", "vector", "shape", "signalfrequency",
                           "oscillator", "dut", "triggerbits", "diobits", "reference", "auxin"});
      break;
    case SampleRecord::impedance:
      allowKeys(spec, at, {"type", "rate", "gaps", "frequency", "amplitude", "shape", "signalfrequency", "oscillator",
                           "dut", "triggerbits", "diobits", "reference"});
      break;
    case SampleRecord::auxIn:
      allowKeys(spec, at, {"type", "rate", "gaps", "amplitude", "shape", "signalfrequency"});
      break;
    case SampleRecord::dio:
      allowKeys(spec, at, {"type", "rate", "gaps", "diobits"});
      break;
    case SampleRecord::counter:
      allowKeys(spec, at, {"type", "rate", "gaps", "count", "triggerbits"});
      break;
    case SampleRecord::trigger:
      allowKeys(spec, at, {"type", "rate", "gaps", "triggerbits", "diobits"});
      break;
  }
}

// {"r": ohms, "c": farads}: the device under test a stream measures.
DemodStream::Settings::Dut dutOf(const json& spec, const Context& at) {
  allowKeys(spec, at, {"r", "c"});
  DemodStream::Settings::Dut dut;
  if (spec.contains("r")) dut.r = positive(spec["r"], at / "r");
  if (spec.contains("c")) {
    dut.c = number(spec["c"], at / "c");
    if (!(dut.c >= 0) || !std::isfinite(dut.c)) (at / "c").fail("expected a capacitance of 0 or more");
  }
  return dut;
}

// "impedance" for an impedance stream, "voltage" or "current" for a demodulator's.
DemodStream::Settings::ReferenceRole referenceRole(const json& spec, bool impedance, const Context& at) {
  const std::string role = text(spec, at);
  using Role = DemodStream::Settings::ReferenceRole;
  if (role == "impedance" && impedance) return Role::impedance;
  if (role == "voltage" && !impedance) return Role::voltage;
  if (role == "current" && !impedance) return Role::current;
  at.fail(impedance ? "expected \"impedance\"" : "expected \"voltage\" or \"current\"");
}

DemodStream::Settings::Shape signalShape(const json& spec, const Context& at) {
  const std::string shape = text(spec, at);
  using Shape = DemodStream::Settings::Shape;
  if (shape == "sine") return Shape::sine;
  if (shape == "square") return Shape::square;
  if (shape == "pulse") return Shape::pulse;
  at.fail("expected \"sine\", \"square\" or \"pulse\"");
}

// A stream of sample records of type `record`.
NodeSpec sampleStreamNode(NodeSpec n, const json& spec, SampleRecord record, double clockbase, const Context& at) {
  allowSampleKeys(spec, record, at);
  GeneratorSpec g;
  g.kind = GeneratorSpec::Kind::demodStream;
  g.demod.record = record;
  if (spec.contains("triggerbits")) g.demod.triggerBits = bitPattern(spec["triggerbits"], at / "triggerbits", true);
  if (spec.contains("diobits")) g.demod.dioBits = bitPattern(spec["diobits"], at / "diobits", false);
  if (spec.contains("count")) g.demod.count = countRamp(spec["count"], at / "count");
  if (spec.contains("oscillator")) {
    static const std::regex oscillatorForm("/dev[0-9]+(/[a-z0-9_]+)+");
    g.demod.oscillator = text(spec["oscillator"], at / "oscillator");
    if (!std::regex_match(g.demod.oscillator, oscillatorForm)) {
      (at / "oscillator").fail("expected an absolute lower-case node path like /dev8001/oscs/0/freq");
    }
  }
  if (spec.contains("dut")) g.demod.dut = dutOf(spec["dut"], at / "dut");
  if (spec.contains("auxin")) {
    const Context auxAt = at / "auxin";
    if (!spec["auxin"].is_array() || spec["auxin"].size() != 2) auxAt.fail("expected [volts at input 0, volts at input 1]");
    for (std::size_t i = 0; i < 2; ++i) g.demod.auxIn[i] = number(spec["auxin"][i], auxAt[i]);
  }
  if (spec.contains("reference")) {
    g.demod.reference = referenceRole(spec["reference"], record == SampleRecord::impedance, at / "reference");
  }
  g.demod.clockbase = clockbase;
  if (spec.contains("rate")) g.demod.rate = positive(spec["rate"], at / "rate");
  if (g.demod.rate > 1e7) (at / "rate").fail("rate above 1e7 samples per second");
  if (spec.contains("frequency")) g.demod.frequency = number(spec["frequency"], at / "frequency");
  if (spec.contains("amplitude")) g.demod.amplitude = number(spec["amplitude"], at / "amplitude");
  if (spec.contains("vector")) g.demod.vector = flag(spec["vector"], at / "vector");
  if (spec.contains("signalfrequency")) {
    g.demod.signalFrequency = positive(spec["signalfrequency"], at / "signalfrequency");
  }
  if (spec.contains("shape")) g.demod.shape = signalShape(spec["shape"], at / "shape");
  if (spec.contains("gaps")) {
    const Context gapsAt = at / "gaps";
    allowKeys(spec["gaps"], gapsAt, {"every", "length"});
    if (!spec["gaps"].contains("every") || !spec["gaps"].contains("length")) gapsAt.fail("needs \"every\" and \"length\"");
    g.demod.gapEvery = count(spec["gaps"]["every"], gapsAt / "every");
    g.demod.gapLength = count(spec["gaps"]["length"], gapsAt / "length");
  }
  n.value = DemodSample{};
  n.generator = g;
  n.setting = false;
  return n;
}

// A stream of scope shots.
NodeSpec scopeNode(NodeSpec n, const json& spec, double clockbase, const Context& at) {
  allowKeys(spec, at, {"type", "channels", "length", "frame", "framespermessage", "period"});
  GeneratorSpec g;
  g.kind = GeneratorSpec::Kind::scopeStream;
  ScopeSettings& s = g.scope;
  s.clockbase = clockbase;
  const auto small = [&](const char* key, std::uint32_t& field) {
    if (!spec.contains(key)) return;
    const std::uint64_t value = count(spec[key], at / key);
    if (value > 0xFFFFFFFF) (at / key).fail("too large");
    field = static_cast<std::uint32_t>(value);
  };
  small("channels", s.channels);
  small("length", s.length);
  small("frame", s.frameSamples);
  small("framespermessage", s.framesPerMessage);
  if (spec.contains("period")) s.period = seconds(spec["period"], at / "period");
  if (const std::string why = checkScopeSettings(s); !why.empty()) at.fail(why);
  n.value = ScopeShot{};
  n.generator = g;
  n.setting = false;
  return n;
}

// A vector node: its elements, and how its sets are taken.
NodeSpec vectorNode(NodeSpec n, const json& spec, const Context& at) {
  allowKeys(spec, at, {"type", "element", "value", "setting", "transfererror", "refuse", "blocks"});
  n.value = vectorValue(spec, at);
  if (spec.contains("blocks")) {
    const double blocks = number(spec["blocks"], at / "blocks");
    if (!(blocks >= 1 && blocks <= 16) || blocks != std::floor(blocks)) (at / "blocks").fail("expected 1 to 16 blocks");
    std::get<VectorValue>(n.value).blocks = static_cast<std::uint32_t>(blocks);
  }
  if (spec.contains("setting")) n.setting = flag(spec["setting"], at / "setting");
  if (spec.contains("transfererror")) {
    std::get<VectorValue>(n.value).transferError = flag(spec["transfererror"], at / "transfererror");
  }
  if (spec.contains("refuse")) refusal(spec["refuse"], at / "refuse", n);
  return n;
}

NodeSpec node(const std::string& path, const json& spec, double clockbase, const Context& at) {
  static const std::regex pathForm("(/[a-z0-9_]+)+");
  if (!std::regex_match(path, pathForm)) at.fail("node path must be lower-case levels like /demods/0/sample");
  NodeSpec n;
  n.path = path;
  if (spec.is_number_integer()) {
    n.value = integer(spec, at);
    return n;
  }
  if (spec.is_number()) {
    n.value = spec.get<double>();
    return n;
  }
  if (spec.is_string()) {
    n.value = ByteValue{spec.get<std::string>(), true};
    return n;
  }
  if (!spec.is_object() || !spec.contains("type")) at.fail("expected a value or an object with a \"type\"");
  const std::string type = text(spec["type"], at / "type");
  if (const auto record = sampleRecordOf(type)) return sampleStreamNode(std::move(n), spec, *record, clockbase, at);
  if (type == "scope") return scopeNode(std::move(n), spec, clockbase, at);
  if (type == "vectorstream") return vectorStreamNode(std::move(n), spec, at);
  if (type == "pidloop") return pidLoopNode(std::move(n), spec, at);
  if (type == "vector") return vectorNode(std::move(n), spec, at);
  allowKeys(spec, at, {"type", "value", "generator", "setting", "refuse", "clamp"});
  if (spec.contains("setting")) n.setting = flag(spec["setting"], at / "setting");
  if (spec.contains("refuse")) refusal(spec["refuse"], at / "refuse", n);
  const json value = spec.contains("value") ? spec["value"] : json();
  n.value = scalar(type, value, at / "value");
  if (spec.contains("clamp")) {
    if (type != "integer" && type != "double") (at / "clamp").fail("only integer and double nodes clamp");
    n.clamp = clampRange(spec["clamp"], at / "clamp");
  }
  if (spec.contains("generator")) {
    n.generator = generator(spec["generator"], type, n.value, at / "generator");
    // A sequence starts with its first value.
    if (n.generator->kind == GeneratorSpec::Kind::sequence) n.value = n.generator->values.front();
  }
  return n;
}

// The device's clock starts `offset` ticks later: every timestamp it sends, streams included.
void applyClockOffset(DeviceSpec& d, std::uint64_t offset) {
  d.clockOffset = offset;
  for (NodeSpec& n : d.nodes) {
    if (n.generator && n.generator->kind == GeneratorSpec::Kind::demodStream) n.generator->demod.clockOffset = offset;
  }
}

DiscoverySpec discovery(const json& spec, const Context& at) {
  allowKeys(spec, at, {"interfaces", "connected", "owner", "status", "options"});
  DiscoverySpec d;
  if (spec.contains("interfaces")) {
    const Context interfacesAt = at / "interfaces";
    if (!spec["interfaces"].is_array()) interfacesAt.fail("expected an array of interface names");
    d.interfaces.clear();
    for (std::size_t i = 0; i < spec["interfaces"].size(); ++i) d.interfaces.push_back(text(spec["interfaces"][i], interfacesAt[i]));
  }
  if (spec.contains("connected")) d.connected = text(spec["connected"], at / "connected");
  if (spec.contains("owner")) d.owner = text(spec["owner"], at / "owner");
  if (spec.contains("status")) d.status = text(spec["status"], at / "status");
  if (spec.contains("options")) d.options = text(spec["options"], at / "options");
  return d;
}

// A TRV demodulator vector counts its time step in samples at the device's maximum
// demodulator rate, which a client reads from the device: vector streams run at that rate,
// the device reports it, and the streams are stamped with the step a client derives from it.
void addMaxDemodRate(DeviceSpec& d, const Context& at) {
  static const std::string maxRatePath = "/system/properties/maxdemodrate";
  std::optional<double> rate;
  for (NodeSpec& n : d.nodes) {
    if (!n.generator || n.generator->kind != GeneratorSpec::Kind::demodStream || !n.generator->demod.vector) continue;
    if (rate && *rate != n.generator->demod.rate) {
      at.named(n.path).fail("the vector streams of a device share one rate, its maximum demodulator rate");
    }
    rate = n.generator->demod.rate;
    n.generator->demod.ticksPerSample = clientTicksPerSample(d.clockbase, *rate);
  }
  if (!rate) return;
  const auto declared = std::find_if(d.nodes.begin(), d.nodes.end(), [](const NodeSpec& n) { return n.path == maxRatePath; });
  if (declared == d.nodes.end()) {
    d.nodes.push_back(NodeSpec{maxRatePath, *rate, std::nullopt, false});
    return;
  }
  const auto* value = std::get_if<double>(&declared->value);
  if (value == nullptr || *value != *rate) {
    at.named(maxRatePath).fail("must be the rate of the device's vector streams");
  }
}

// The "mds" object of a device: its synchronisation model.
MdsSpec mdsSpec(const json& spec, const Context& at) {
  allowKeys(spec, at, {"next", "readydelay", "measure", "boardrevision", "pulseperiod"});
  static const std::regex idForm("dev[0-9]+");
  MdsSpec m;
  if (spec.contains("next")) {
    m.next = text(spec["next"], at / "next");
    if (!m.next.empty() && !std::regex_match(m.next, idForm)) (at / "next").fail("'" + m.next + "' is not 'dev' followed by digits");
  }
  if (spec.contains("readydelay")) {
    const std::uint64_t delay = count(spec["readydelay"], at / "readydelay");
    if (delay > 1000) (at / "readydelay").fail("expected 0 to 1000 reads");
    m.readyDelay = static_cast<std::uint32_t>(delay);
  }
  if (spec.contains("measure")) {
    m.measure = integer(spec["measure"], at / "measure");
    if (m.measure < INT32_MIN || m.measure > INT32_MAX) (at / "measure").fail("expected a signed 32-bit delay");
  }
  if (spec.contains("boardrevision")) m.boardRevision = text(spec["boardrevision"], at / "boardrevision");
  if (spec.contains("pulseperiod")) m.pulsePeriod = positive(spec["pulseperiod"], at / "pulseperiod");
  return m;
}

// The synchronisation nodes of a device's family, before its declared nodes so that a
// declaration replaces one of them.
void appendMdsNodes(DeviceSpec& d) {
  const auto add = [&](const char* path, SimValue value, bool isSetting) {
    NodeSpec n;
    n.path = path;
    n.value = std::move(value);
    n.setting = isSetting;
    d.nodes.push_back(std::move(n));
  };
  const auto reading = [&](const char* path, SimValue value) { add(path, std::move(value), false); };
  const auto setting = [&](const char* path, SimValue value) { add(path, std::move(value), true); };
  reading("/status/time", std::int64_t{0});
  reading("/system/clocks/referenceclock/status", std::int64_t{0});
  setting("/system/clocks/referenceclock/source", std::int64_t{0});
  setting("/system/extclk", std::int64_t{0});
  switch (toDeviceFamily(d.type)) {
    case DeviceFamily::KORAX:
    case DeviceFamily::KEX:
      setting("/raw/mds/start", std::int64_t{0});
      setting("/raw/mds/ready", std::int64_t{0});
      setting("/raw/mds/trigger", std::int64_t{0});
      setting("/raw/mds/index", std::int64_t{0});
      reading("/raw/mds/measure", d.mds->measure);
      setting("/raw/mds/trigdelay", std::int64_t{0});
      setting("/raw/system/mds/mode", std::int64_t{0});
      setting("/raw/system/mds/timestamp", std::int64_t{0});
      setting("/raw/mds/timestamp", std::int64_t{0});
      break;
    case DeviceFamily::VRN:
      setting("/system/syncenable", std::int64_t{0});
      setting("/system/synctime", 0.0);
      setting("/system/syncreset", std::int64_t{0});
      break;
    case DeviceFamily::PZ:
      for (const char* path : {"/raw/mds/enable", "/raw/mds/source", "/raw/mds/drive", "/raw/mds/epsilonlow",
                               "/raw/mds/epsilonhigh", "/raw/mds/timestamp", "/raw/mds/dspreset",
                               "/raw/mds/oscresetmask", "/raw/mds/oscreset"}) {
        setting(path, std::int64_t{0});
      }
      reading("/raw/mds/syncvalid", std::int64_t{0});
      reading("/raw/mds/armed", std::int64_t{0});
      reading("/system/boardrevisions/0", ByteValue{d.mds->boardRevision, true});
      break;
    default:
      break;
  }
}

// The "awg" object of a device: its sequencer cores. The branch and core count default to
// what the device type has.
AwgSpec awgSpec(const json& spec, const std::string& type, const Context& at) {
  allowKeys(spec, at, {"cores", "channels", "revision", "grouping", "fifoplay", "sampleclock"});
  AwgSpec a;
  if (type.starts_with("TRVQA")) a.channels = "qachannels";
  if (type.starts_with("TRVSG")) a.channels = "sgchannels";
  if (type == "KORAX4" || type == "TRVQA2") a.cores = 2;
  if (type == "KORAX8" || type == "TRVQA4" || type == "TRVSG4") a.cores = 4;
  if (type == "TRVSG8") a.cores = 8;
  if (spec.contains("cores")) {
    const std::uint64_t cores = count(spec["cores"], at / "cores");
    if (cores < 1 || cores > 16) (at / "cores").fail("expected 1 to 16 cores");
    a.cores = static_cast<std::uint32_t>(cores);
  }
  if (spec.contains("channels")) {
    a.channels = text(spec["channels"], at / "channels");
    if (a.channels != "awgs" && a.channels != "qachannels" && a.channels != "sgchannels") {
      (at / "channels").fail("expected \"awgs\", \"qachannels\" or \"sgchannels\"");
    }
  }
  if (spec.contains("revision")) {
    a.revision = integer(spec["revision"], at / "revision");
    if (a.revision < 0 || a.revision > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) (at / "revision").fail("expected an unsigned 32-bit revision");
  }
  if (spec.contains("grouping")) a.grouping = integer(spec["grouping"], at / "grouping");
  if (spec.contains("fifoplay")) a.fifoPlay = flag(spec["fifoplay"], at / "fifoplay");
  if (spec.contains("sampleclock")) a.sampleClock = positive(spec["sampleclock"], at / "sampleclock");
  return a;
}

// The nodes of a device's sequencer cores, before its declared nodes so that a declaration
// replaces one of them.
void appendAwgNodes(DeviceSpec& d) {
  const AwgSpec& a = *d.awg;
  const auto add = [&](const std::string& path, SimValue value, bool isSetting) {
    NodeSpec n;
    n.path = path;
    n.value = std::move(value);
    n.setting = isSetting;
    // A profile node of the same path gives way.
    std::erase_if(d.nodes, [&](const NodeSpec& other) { return other.path == path; });
    d.nodes.push_back(std::move(n));
    return &d.nodes.back();
  };
  const std::string prefix = a.channels == "qachannels" ? "generator/" : a.channels == "sgchannels" ? "awg/" : "";
  for (std::uint32_t k = 0; k < a.cores; ++k) {
    const std::string core = "/" + a.channels + "/" + std::to_string(k) + "/" + prefix;
    add(core + "elf/data", VectorValue{2, {}}, false)->programImage = true;
    add(core + "elf/progress", 0.0, false);
    add(core + "enable", std::int64_t{0}, true);
  }
  const bool korax = toDeviceFamily(d.type) == DeviceFamily::KORAX;
  add(korax ? "/system/slaverevision" : "/system/fpgarevision", a.revision, false);
  if (korax) add("/system/awg/channelgrouping", a.grouping, true);
  if (a.fifoPlay) add("/raw/system/awg/fifoplay", std::int64_t{*a.fifoPlay ? 1 : 0}, true);
  add("/system/clocks/sampleclock/freq", a.sampleClock, true);
}

DeviceSpec device(const json& spec, const Context& at) {
  allowKeys(spec, at, {"id", "type", "options", "clockbase", "clockoffset", "profile", "nodes", "discovery", "listing", "mds", "awg"});
  static const std::regex idForm("dev[0-9]+");
  DeviceSpec d;
  if (!spec.contains("id")) (at / "id").fail("required");
  d.id = text(spec["id"], at / "id");
  if (!std::regex_match(d.id, idForm)) (at / "id").fail("'" + d.id + "' is not 'dev' followed by digits");
  if (!spec.contains("type")) (at / "type").fail("required");
  d.type = text(spec["type"], at / "type");
  if (d.type.empty() || d.type.find_first_of("\r\n") != std::string::npos) (at / "type").fail("expected a one-line name");
  if (spec.contains("options")) {
    const Context optionsAt = at / "options";
    if (!spec["options"].is_array()) optionsAt.fail("expected an array of texts");
    for (std::size_t i = 0; i < spec["options"].size(); ++i) {
      std::string option = text(spec["options"][i], optionsAt[i]);
      if (option.empty() || option.find('\n') != std::string::npos) optionsAt[i].fail("expected a one-line option");
      d.options.push_back(std::move(option));
    }
  }
  if (spec.contains("clockbase")) d.clockbase = positive(spec["clockbase"], at / "clockbase");
  if (!spec.contains("profile") || flag(spec["profile"], at / "profile")) d.nodes = profileNodes(d.type);
  if (spec.contains("mds")) {
    d.mds = mdsSpec(spec["mds"], at / "mds");
    appendMdsNodes(d);
  }
  if (spec.contains("awg")) {
    d.awg = awgSpec(spec["awg"], d.type, at / "awg");
    appendAwgNodes(d);
  }
  if (spec.contains("nodes")) {
    const Context nodesAt = at / "nodes";
    if (!spec["nodes"].is_object()) nodesAt.fail("expected an object of node path to node");
    for (const auto& [path, nodeSpec] : spec["nodes"].items()) {
      d.nodes.push_back(node(path, nodeSpec, d.clockbase, nodesAt.named(path)));
    }
  }
  if (spec.contains("discovery")) d.discovery = discovery(spec["discovery"], at / "discovery");
  if (spec.contains("listing")) {
    const std::string listing = text(spec["listing"], at / "listing");
    if (listing != "sorted" && listing != "declared") (at / "listing").fail("expected \"sorted\" or \"declared\"");
    d.declaredListing = listing == "declared";
  }
  addMaxDemodRate(d, at / "nodes");
  if (spec.contains("clockoffset")) applyClockOffset(d, count(spec["clockoffset"], at / "clockoffset"));
  return d;
}

json parse(const std::string& text, const std::string& origin) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // A syntax error, and as well a number beyond the range of a double, which the parser
    // reports as out of range.
    throw ScenarioError(origin + ": not valid JSON: " + e.what());
  }
}

const char* const kDefaultScenario = R"({
  "revision": "23.2.41338",
  "devices": [
    {
      "id": "dev8001", "type": "KORAX8", "options": ["ME", "SKW"],
      "nodes": {
        "/awgs/0/enable": {"type": "integer", "value": 0, "generator": {"kind": "toggle", "period": 5}},
        "/oscs/0/freq": {"type": "double", "value": 1.0e8,
                         "generator": {"kind": "randomwalk", "period": 0.5, "step": 1000, "min": 9.9e7, "max": 1.01e8}},
        "/demods/0/sample": {"type": "demod", "rate": 1000},
        "/awgs/0/waveform/waves/0": {"type": "vector", "element": "double", "value": []}
      }
    }
  ]
})";

}  // namespace

Scenario parseScenario(const std::string& text, const std::string& origin) {
  const json document = parse(text, origin);
  const Context at(origin, "");
  allowKeys(document, at, {"revision", "aboutrevision", "devices"});
  Scenario scenario;
  if (document.contains("revision")) scenario.revision = revision(document["revision"], at / "revision");
  if (document.contains("aboutrevision")) {
    scenario.aboutRevision = revision(document["aboutrevision"], at / "aboutrevision");
  }
  if (document.contains("devices")) {
    const Context devicesAt = at / "devices";
    if (!document["devices"].is_array()) devicesAt.fail("expected an array of devices");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < document["devices"].size(); ++i) {
      DeviceSpec d = device(document["devices"][i], devicesAt[i]);
      if (!ids.insert(d.id).second) (devicesAt[i] / "id").fail("device '" + d.id + "' is declared twice");
      scenario.devices.push_back(std::move(d));
    }
  }
  return scenario;
}

Scenario loadScenario(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw ScenarioError(fileName + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ScenarioError(fileName + ": cannot be read");
  return parseScenario(text.str(), fileName);
}

DeviceSpec parseDevice(const std::string& text, const std::string& origin) {
  return device(parse(text, origin), Context(origin, ""));
}

Scenario defaultScenario() { return parseScenario(kDefaultScenario, "built-in scenario"); }

}  // namespace orvane::sim
