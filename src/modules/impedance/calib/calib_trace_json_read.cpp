// The lenient reader of the calibration trace file. Files written by older versions lack
// members, write keys in other cases and name the step lists after either naming; all of them
// load. What cannot be read is refused as a whole: the caller's data changes only when the
// document was read to its end.

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <boost/json.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"

namespace orvane {
namespace {

namespace json = boost::json;

[[noreturn]] void throwWrongType(std::string_view key, const char* expected) {
  ORVANE_THROW(VQException("Wrong type of value for " + std::string(key) + " in impedance calibration trace: " +
                           expected + " expected."));
}

bool is(std::string_view key, std::string_view name) { return equalsIgnoringAsciiCase(key, name); }

// A number, also one given as a complete number text; null is NaN.
double toDouble(const json::value& value, std::string_view key) {
  switch (value.kind()) {
    case json::kind::double_: return value.get_double();
    case json::kind::int64: return static_cast<double>(value.get_int64());
    case json::kind::uint64: return static_cast<double>(value.get_uint64());
    case json::kind::null: return kNaN;
    case json::kind::string: {
      const json::string& text = value.get_string();
      double result = 0.0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
      if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return result;
      break;
    }
    default: break;
  }
  throwWrongType(key, "a number");
}

float toFloat(const json::value& value, std::string_view key) {
  const double d = toDouble(value, key);
  // A double beyond the range of float has no float value: it becomes the infinity of its sign.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// A whole number within [low, high].
template <class T>
T toInteger(const json::value& value, std::string_view key) {
  constexpr auto low = std::numeric_limits<T>::min();
  constexpr auto high = std::numeric_limits<T>::max();
  switch (value.kind()) {
    case json::kind::int64: {
      const std::int64_t v = value.get_int64();
      if (v >= 0 ? static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(high) : v >= std::int64_t{low}) {
        return static_cast<T>(v);
      }
      break;
    }
    case json::kind::uint64:
      if (value.get_uint64() <= static_cast<std::uint64_t>(high)) return static_cast<T>(value.get_uint64());
      break;
    case json::kind::double_: {
      const double d = value.get_double();
      // Both bounds are exact in a double for 32-bit types; for 64-bit ones the top bound is
      // 2^63 or 2^64, which no whole double below it reaches.
      if (std::trunc(d) == d && d >= static_cast<double>(low) && d < static_cast<double>(high) + 1.0) {
        return static_cast<T>(d);
      }
      break;
    }
    case json::kind::string: {
      const json::string& text = value.get_string();
      T result{};
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
      if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return result;
      break;
    }
    default: break;
  }
  throwWrongType(key, "a whole number in range");
}

// A text; a number or a boolean is taken as it is written.
std::string toText(const json::value& value, std::string_view key) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_number() || value.is_bool()) return json::serialize(value);
  throwWrongType(key, "a text");
}

const json::array& toArray(const json::value& value, std::string_view key) {
  if (!value.is_array()) throwWrongType(key, "an array");
  return value.get_array();
}

const json::object& toObject(const json::value& value, std::string_view key) {
  if (!value.is_object()) throwWrongType(key, "an object");
  return value.get_object();
}

// [first, second]; any other value is logged with `message` and gives (NaN, NaN).
std::complex<double> toPair(const json::value& value, std::string_view key, const char* message) {
  if (value.is_array() && value.get_array().size() == 2) {
    const json::array& pair = value.get_array();
    return {toDouble(pair[0], key), toDouble(pair[1], key)};
  }
  ORVANE_LOG(error) << message;
  return {kNaN, kNaN};
}

std::pair<double, double> toReferencePair(const json::value& value, std::string_view key) {
  const std::complex<double> pair = toPair(value, key, "Illegal data pair in JSON.");
  return {pair.real(), pair.imag()};
}

void appendPairs(ComplexList& list, const json::value& value, std::string_view key, const char* message) {
  const json::array& elements = toArray(value, key);
  list.reserve(list.size() + elements.size());
  for (const json::value& element : elements) list.push_back(toPair(element, key, message));
}

template <class T>
void appendNumbers(std::vector<T>& list, const json::value& value, std::string_view key) {
  const json::array& elements = toArray(value, key);
  list.reserve(list.size() + elements.size());
  for (const json::value& element : elements) {
    if constexpr (std::is_same_v<T, float>) {
      list.push_back(toFloat(element, key));
    } else {
      list.push_back(toDouble(element, key));
    }
  }
}

// A range list: an array of numbers, or one number.
void appendRanges(std::vector<float>& list, const json::value& value, std::string_view key) {
  if (value.is_array()) {
    appendNumbers(list, value, key);
  } else {
    list.push_back(toFloat(value, key));
  }
}

std::uint32_t modeFromText(std::string_view text) {
  static constexpr std::pair<std::string_view, std::uint32_t> modes[] = {
      {"INTERNAL", CALIB_MODE_INTERNAL}, {"SOL", CALIB_MODE_SOL}, {"OL", CALIB_MODE_OL}, {"SL", CALIB_MODE_SL},
      {"L", CALIB_MODE_L},               {"SO", CALIB_MODE_SO},   {"S", CALIB_MODE_S},   {"O", CALIB_MODE_O},
      {"LLL", CALIB_MODE_LLL}};
  for (const auto& [name, mode] : modes) {
    if (is(text, name)) return mode;
  }
  return CALIB_MODE_NONE;
}

std::uint64_t inputFromText(std::string_view text, std::string_view first, const char* error) {
  if (is(text, first)) return 0;
  if (is(text, "AUXIN1")) return 8;
  if (is(text, "AUXIN2")) return 9;
  ORVANE_THROW(VQException(error));
}

// The header with the CalibData defaults for what the object lacks.
CalibData readHeader(const json::object& object, const std::string& device) {
  CalibData header;
  for (const auto& member : object) {
    const std::string_view key = member.key();
    const json::value& value = member.value();
    if (is(key, "MODE")) {
      header.mode = modeFromText(toText(value, key));
    } else if (is(key, "VERSION")) {
      header.version = toInteger<std::uint32_t>(value, key);
    } else if (is(key, "DEVICE")) {
      header.device = toText(value, key);
      ORVANE_LOG(status) << "Found device: " << header.device;
    } else if (is(key, "TIME")) {
      header.time = toText(value, key);
    } else if (is(key, "COMMENT")) {
      header.comment = toText(value, key);
    } else if (is(key, "PREAMP")) {
      header.preamp = toText(value, key);
    } else if (is(key, "LASTINTERNALCALIB")) {
      header.lastInternalCalib = toText(value, key);
    } else if (is(key, "START")) {
      header.start = toDouble(value, key);
    } else if (is(key, "STOP")) {
      header.stop = toDouble(value, key);
    } else if (is(key, "POINTS")) {
      header.points = toInteger<std::int64_t>(value, key);
    } else if (is(key, "COMPDELAY")) {
      appendNumbers(header.compDelay, value, key);
    } else if (is(key, "FREQLIMIT4T")) {
      appendPairs(header.freqLimit4T, value, key, "Illegal data pair in JSON.");
    } else if (is(key, "FREQLIMIT2T")) {
      appendPairs(header.freqLimit2T, value, key, "Illegal data pair in JSON.");
    } else if (is(key, "CURRENTINPUT")) {
      header.currentInput =
          inputFromText(toText(value, key), "CURRENTINPUT1", "Invalid input type for current input.");
    } else if (is(key, "VOLTAGEINPUT")) {
      header.voltageInput =
          inputFromText(toText(value, key), "VOLTAGEINPUT1", "Invalid input type for voltage input.");
    }
  }
  // Checked once the whole header is known, whatever the order of its members: an internal
  // calibration belongs to the one instrument that made it.
  if (header.mode == CALIB_MODE_INTERNAL && !equalsIgnoringAsciiCase(header.device, device)) {
    ORVANE_THROW(VQException("Internal calibration cannot be transferred between devices."));
  }
  if (header.freqLimit4T.size() != 8 || header.freqLimit2T.size() != 8) header.setDefaultFreqLimits();
  return header;
}

void readCondition(CalibTrace& trace, const json::object& object) {
  int twoTerminalPairs = 0;
  for (const auto& member : object) {
    const std::string_view key = member.key();
    const json::value& value = member.value();
    if (is(key, "FLAGS")) {
      trace.flags = toInteger<std::uint32_t>(value, key);
    } else if (is(key, "VOLTAGECHANNEL")) {
      trace.voltageChannel = toInteger<std::uint32_t>(value, key);
    } else if (is(key, "CURRENTCHANNEL")) {
      trace.currentChannel = toInteger<std::uint32_t>(value, key);
    } else if (is(key, "OUTPUTCHANNEL")) {
      trace.outputChannel = toInteger<std::uint32_t>(value, key);
    } else if (is(key, "VOLTAGERANGES")) {
      appendRanges(trace.voltageRanges, value, key);
    } else if (is(key, "CURRENTRANGES")) {
      appendRanges(trace.currentRanges, value, key);
    } else if (is(key, "EXTVOLTAGEGAIN")) {
      trace.extVoltageGain = toFloat(value, key);
    } else if (is(key, "EXTCURRENTGAIN")) {
      trace.extCurrentGain = toFloat(value, key);
    } else if (is(key, "VOLTAGEOFFSET")) {
      trace.voltageOffset = toDouble(value, key);
    } else if (is(key, "CURRENTOFFSET")) {
      trace.currentOffset = toDouble(value, key);
    } else if (is(key, "SHORTRL")) {
      trace.shortRL = toReferencePair(value, key);
    } else if (is(key, "OPENRC")) {
      trace.openRC = toReferencePair(value, key);
    } else if (is(key, "LOADRC")) {
      trace.loadRC = toReferencePair(value, key);
    } else if (is(key, "SHORT2TRL")) {
      trace.short2TRL = toReferencePair(value, key);
      twoTerminalPairs |= 1;
    } else if (is(key, "OPEN2TRC")) {
      trace.open2TRC = toReferencePair(value, key);
      twoTerminalPairs |= 2;
    } else if (is(key, "LOAD2TRC")) {
      trace.load2TRC = toReferencePair(value, key);
      twoTerminalPairs |= 4;
    }
  }
  // Files from before the two-terminal references hold the four-terminal ones only; a partial
  // set is not trusted either.
  if (twoTerminalPairs != 7) {
    trace.short2TRL = trace.shortRL;
    trace.open2TRC = trace.openRC;
    trace.load2TRC = trace.loadRC;
  }
}

void readTraceValues(CalibTrace& trace, const json::object& object) {
  static constexpr std::pair<std::string_view, CalibList> lists[] = {
      {"SHORT", CALIB_LIST_SHORT}, {"LOAD0", CALIB_LIST_SHORT},        {"OPEN", CALIB_LIST_OPEN},
      {"LOAD1", CALIB_LIST_OPEN},  {"LOAD", CALIB_LIST_LOAD},          {"LOAD2", CALIB_LIST_LOAD},
      {"COMMONMODE", CALIB_LIST_COMMON_MODE}, {"SHORT2PT", CALIB_LIST_SHORT_2T}, {"LOAD2PT", CALIB_LIST_LOAD_2T}};
  for (const auto& member : object) {
    const std::string_view key = member.key();
    if (is(key, "FREQUENCY")) {
      appendNumbers(trace.frequency, member.value(), key);
      continue;
    }
    for (const auto& [name, list] : lists) {
      if (!is(key, name)) continue;
      appendPairs(trace.stepValues[list], member.value(), key, "Illegal impedance value in JSON.");
      break;
    }
  }
}

void readTraces(std::vector<CalibTrace>& traces, const json::array& elements) {
  for (const json::value& element : elements) {
    CalibTrace trace;
    for (const auto& member : toObject(element, "TRACES")) {
      if (is(member.key(), "CONDITION")) {
        readCondition(trace, toObject(member.value(), member.key()));
      } else if (is(member.key(), "TRACE")) {
        readTraceValues(trace, toObject(member.value(), member.key()));
      }
    }
    if (!checkCalibTrace(trace)) continue;
    trace.buildInterpolators();
    traces.push_back(std::move(trace));
  }
}

}  // namespace

bool checkCalibTrace(CalibTrace& trace) {
  const std::size_t points = trace.frequency.size();
  if (points == 0) return false;
  for (ComplexList& list : trace.stepValues) {
    if (list.size() != points) list.assign(points, {kNaN, kNaN});
  }
  if (trace.voltageRanges.empty() || trace.currentRanges.empty()) {
    ORVANE_LOG(status) << "Calib trace is invalid as some data is missing.";
    return false;
  }
  return true;
}

void parseCalibTraceJSON(CalibData& data, std::span<const std::uint8_t> bytes, const std::string& device) {
  if (bytes.empty()) return;
  json::monotonic_resource memory;
  boost::system::error_code error;
  const json::value document =
      json::parse(json::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error, &memory);
  if (error) {
    ORVANE_LOG(error) << "Error parsing impedance calibration trace: " << error.message();
    return;
  }
  const json::object& top = toObject(document, "the calibration trace document");

  CalibData result;
  copyCalibHeader(data, result);
  for (const auto& member : top) {
    if (is(member.key(), "HEADER")) {
      copyCalibHeader(readHeader(toObject(member.value(), member.key()), device), result);
    } else if (is(member.key(), "TRACES")) {
      readTraces(result.traces, toArray(member.value(), member.key()));
    }
  }
  data = std::move(result);
}

}  // namespace orvane
