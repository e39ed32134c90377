// The lenient reader of the calibration trace file. Files written by older versions lack
// members, write keys in other cases and name the step lists after either naming; all of them
// load. What cannot be read is refused as a whole: the caller's data changes only when the
// document was read to its end.
//
// Every number is read correctly rounded to the type of its field. The JSON parser's own
// conversion of numbers with a fraction or an exponent is not (it misses one in five texts of 17
// digits by a step, FLT_MAX's among them). The document keeps the parser's double where it is
// exact by construction (few digits, a small power of ten: every number the writer writes) and
// takes from_chars' double for every other text. A float field rounded from such a double can
// miss the float nearest to the text where the double lies midway between two floats, so those
// few numbers keep their text.

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/version.hpp>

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

// Whether a decimal text that from_chars found out of range lies beyond the range rather than
// below its smallest step: the power of ten of its first nonzero digit is positive. Even for a
// float, out-of-range texts lie above 1e38 or below 1e-45, so the sign of that power tells them
// apart.
bool beyondRange(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  std::int64_t integerDigits = 0;
  std::int64_t leading = -1;  // the place of the first nonzero digit among all digits
  std::int64_t digits = 0;
  bool fraction = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (leading < 0 && c != '0') leading = digits;
    ++digits;
    if (!fraction) ++integerDigits;
  }
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    // Capped: beyond a billion no exponent changes the answer.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && exponent < 1'000'000'000; ++at) {
      exponent = exponent * 10 + (text[at] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading >= 0 && integerDigits - 1 - leading + exponent > 0;
}

// A complete number text as the nearest T. Beyond T's range it is the infinity of its sign, below
// its smallest step the zero of its sign, as arithmetic rounds such values.
template <class T>
std::optional<T> numberFromText(std::string_view text) {
  T result{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, result);
  if (text.empty() || stop != end) return std::nullopt;
  if (error == std::errc()) return result;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  const T magnitude = beyondRange(text) ? std::numeric_limits<T>::infinity() : T{0};
  return text.starts_with('-') ? -magnitude : magnitude;
}

// Whether a JSON number text has an exponent. Of the characters of such a text only "e" and "E"
// have the bit 0x40, so the text's bytes are or-ed together, eight at a time where it has eight.
bool hasExponent(std::string_view text) {
  constexpr std::uint64_t kLetterBits = 0x4040404040404040;
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    bits |= word;
  }
  if (at < text.size() && text.size() >= 8) {
    // The last eight bytes hold the rest.
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    bits |= word;
  } else {
    for (; at < text.size(); ++at) bits |= static_cast<unsigned char>(text[at]);
  }
  return (bits & kLetterBits) != 0;
}

// Whether the JSON parser's own double for a number text is already the double nearest to it, so
// that the text need not be converted again. The parser (as Boost.JSON 1.81 reads numbers) takes
// every digit of a text of at most 15 digits into an integer M, which is below 2^53 and so exact
// in a double, and gives M * 10^e, or M / 10^-e, where e is the text's exponent less its number of
// fraction digits; with |e| <= 22 the power of ten is exact as well, and that one operation rounds
// once, to the nearest double. Leading and trailing zeros count as digits here as they do for the
// parser: "38839688.00e-22" is 3883968800 * 10^-24 to it, times a power of ten that is itself
// rounded. Texts of more digits or a larger |e|, and every text under another version of the
// parser, are converted by from_chars.
//
// `text` is a JSON number text with a fraction or an exponent, as the parser hands it over.
bool parsedDoubleIsNearest(std::string_view text) {
  if constexpr (BOOST_VERSION != 108100) return false;
  static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0,
                "the parser's one operation must round once, to a double");
  constexpr std::ptrdiff_t kMaxDigits = 15;
  constexpr std::ptrdiff_t kMaxPower = 22;
  const char* const begin = text.data() + (text.starts_with('-') ? 1 : 0);
  const char* mantissaEnd = text.data() + text.size();
  // Without an exponent a text has a point (or is an integer beyond 64 bits, of 20 digits or
  // more), so one of up to 16 characters has at most 15 digits, at most 15 of them fractional.
  if (mantissaEnd - begin <= kMaxDigits + 1 && !hasExponent(text)) return true;
  // Otherwise it is read from its end: the exponent's digits, its sign and letter, the fraction
  // digits and the point.
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* at = mantissaEnd;
  while (at > begin && digit(at[-1])) --at;
  std::ptrdiff_t exponent = 0;
  if (at > begin && at[-1] != '.') {
    // An exponent of more digits (or led by zeros) is left to from_chars.
    if (mantissaEnd - at > 3) return false;
    for (const char* d = at; d < mantissaEnd; ++d) exponent = exponent * 10 + (*d - '0');
    if (at[-1] == '-') exponent = -exponent;
    if (at[-1] == '-' || at[-1] == '+') --at;
    mantissaEnd = at - 1;
    at = mantissaEnd;
    while (at > begin && digit(at[-1])) --at;
  }
  const bool point = at > begin;  // the mantissa's fraction digits lie from `at` to its end
  const std::ptrdiff_t fractionDigits = point ? mantissaEnd - at : 0;
  const std::ptrdiff_t power = exponent - fractionDigits;
  return mantissaEnd - begin - point <= kMaxDigits && power >= -kMaxPower && power <= kMaxPower;
}

// Whether `d` lies exactly midway between two adjacent floats (FLT_MAX and 2^128 included). Such a
// double rounds to the even one of the two, which need not be the float nearest to the text the
// double was rounded from.
bool midwayBetweenFloats(double d) {
  const double magnitude = std::fabs(d);
  if (!(magnitude < 0x1p128)) return false;
  // A normal float has 24 significant bits, a double 53: d is midway when the 29 bits a float
  // lacks are a one and 28 zeros.
  if (magnitude >= 0x1p-126) return (std::bit_cast<std::uint64_t>(d) & 0x1fffffff) == 0x10000000;
  // Below the normal floats the step is 2^-149.
  const double steps = magnitude * 0x1p149;
  return steps - std::floor(steps) == 0.5;
}

// Builds the document as boost::json::parse does, except for the numbers with a fraction or an
// exponent: each is the double nearest to its text, or, where that double lies midway between two
// floats, its text as a json::string (which every number field reads as the number it spells), so
// that a float field still takes the float nearest to the text.
class DocumentHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  DocumentHandler(unsigned char* buffer, std::size_t size) : stack_({}, buffer, size) {}

  json::value_stack& stack() { return stack_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_string(s);
    return true;
  }
  // A number split across input buffers comes in parts; the document is parsed in one.
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number_.clear();
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double parsed, json::string_view s, json::error_code& error) {
    std::string_view text(s.data(), s.size());
    if (!number_.empty()) text = number_.append(text);
    const std::optional<double> d = parsedDoubleIsNearest(text) ? parsed : numberFromText<double>(text);
    if (!d) {
      // The parser hands over JSON number texts only, each of which from_chars reads.
      error = json::error::syntax;
      return false;
    }
    if (midwayBetweenFloats(*d)) {
      stack_.push_string(text);
    } else {
      stack_.push_double(*d);
    }
    number_.clear();
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  json::value_stack stack_;
  std::string number_;
};

// The document of `text`, or the parser's error.
json::value parseDocument(std::string_view text, json::storage_ptr memory, json::error_code& error) {
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  json::basic_parser<DocumentHandler> parser(json::parse_options{}, buffer, sizeof buffer);
  parser.handler().stack().reset(std::move(memory));
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error) return nullptr;
  if (used < text.size()) {
    error = json::error::extra_data;
    return nullptr;
  }
  return parser.handler().stack().release();
}

std::string_view textOf(const json::string& text) { return {text.data(), text.size()}; }

// A number of type T (float or double), also one given as a complete number text; null is NaN.
// Each is the T nearest to the number written: integers convert directly, not through a double,
// and a double midway between two floats was kept as its text.
template <class T>
T toNumber(const json::value& value, std::string_view key) {
  switch (value.kind()) {
    // Rounding to float: one within half a float step of FLT_MAX is FLT_MAX, one beyond it the
    // infinity of its sign.
    case json::kind::double_: return static_cast<T>(value.get_double());
    case json::kind::int64: return static_cast<T>(value.get_int64());
    case json::kind::uint64: return static_cast<T>(value.get_uint64());
    case json::kind::null: return std::numeric_limits<T>::quiet_NaN();
    case json::kind::string:
      if (const std::optional<T> number = numberFromText<T>(textOf(value.get_string()))) return *number;
      break;
    default: break;
  }
  throwWrongType(key, "a number");
}

double toDouble(const json::value& value, std::string_view key) { return toNumber<double>(value, key); }

float toFloat(const json::value& value, std::string_view key) { return toNumber<float>(value, key); }

// A whole number within [low, high].
template <class T>
T toInteger(const json::value& value, std::string_view key) {
  constexpr auto low = std::numeric_limits<T>::min();
  constexpr auto high = std::numeric_limits<T>::max();
  // Both bounds are exact in a double for 32-bit types; for 64-bit ones the top bound is 2^63 or
  // 2^64, which no whole double below it reaches.
  const auto whole = [&](double d) {
    return std::trunc(d) == d && d >= static_cast<double>(low) && d < static_cast<double>(high) + 1.0;
  };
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
    case json::kind::double_:
      if (whole(value.get_double())) return static_cast<T>(value.get_double());
      break;
    case json::kind::string: {
      const std::string_view text = textOf(value.get_string());
      T result{};
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
      if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return result;
      // A number midway between two floats, held as its text, may be whole (16777217.0).
      const std::optional<double> d = numberFromText<double>(text);
      if (d && whole(*d)) return static_cast<T>(*d);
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
  json::error_code error;
  const json::value document =
      parseDocument(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &memory, error);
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
