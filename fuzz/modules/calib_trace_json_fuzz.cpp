// The impedance calibration trace reader on arbitrary bytes, then the binary image and the text
// of what it read: any input must be read or refused with VQException, never crash; whatever was
// read must make an image whose header states its own size, and a text that reads back as what
// was written. An input that begins with a number text is also read as one number of a grid and
// of a range list, which must hold what from_chars makes of the text as a double and as a float.
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"

namespace {

// The leading characters of `data` that may belong to a JSON number with a fraction or an exponent,
// as the one number of a grid and of a range list: when the document reads (the characters make a
// JSON number), the grid holds from_chars' double of the text and the range list its float. Texts
// beyond a type's range are left to the reader's own rule for them.
void checkNumberText(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kNumberCharacters = "0123456789+-.eE";
  std::string text;
  for (std::size_t i = 0; i < size && i < 64; ++i) {
    const char c = static_cast<char>(data[i]);
    if (kNumberCharacters.find(c) == std::string_view::npos) break;
    text += c;
  }
  // Integers are converted as integers, "-0" to a zero without sign.
  if (text.find_first_of(".eE") == std::string::npos) return;
  const std::string document = R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [)" + text +
                               R"(], "CURRENTRANGES": [1]}, "TRACE": {"FREQUENCY": [)" + text + "]}}]}";
  orvane::CalibData calib;
  orvane::parseCalibTraceJSON(
      calib, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
      "dev1234");
  if (calib.traces.size() != 1) return;
  const char* const end = text.data() + text.size();
  double asDouble = 0;
  const auto [doubleEnd, doubleError] = std::from_chars(text.data(), end, asDouble);
  if (doubleEnd != end) __builtin_trap();  // a JSON number is a number text through and through
  if (doubleError == std::errc() &&
      std::bit_cast<std::uint64_t>(calib.traces[0].frequency.at(0)) != std::bit_cast<std::uint64_t>(asDouble)) {
    __builtin_trap();
  }
  float asFloat = 0;
  const auto [floatEnd, floatError] = std::from_chars(text.data(), end, asFloat);
  if (floatError == std::errc() &&
      std::bit_cast<std::uint32_t>(calib.traces[0].voltageRanges.at(0)) != std::bit_cast<std::uint32_t>(asFloat)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    orvane::logging::setLogLevel(orvane::logging::fatal);
    return true;
  }();
  (void)quiet;
  checkNumberText(data, size);
  // Frequency-limit tables of other than 8 entries do not come back: the reader gives a header
  // the default tables then. The caller's header starts with them, so that a document without
  // a header keeps tables that read back.
  orvane::CalibData calib;
  calib.setDefaultFreqLimits();
  try {
    orvane::parseCalibTraceJSON(calib, std::span<const std::uint8_t>(data, size), "dev1234");
  } catch (const orvane::VQException&) {
    return 0;
  }
  std::vector<std::uint8_t> image;
  try {
    orvane::writeCalibBinaryData(calib, image);
  } catch (const orvane::VQException&) {
    // Only an image beyond 2 GiB may be refused, which no fuzz input reaches.
    __builtin_trap();
  }
  if (!image.empty()) {
    std::int32_t stated = 0;
    std::memcpy(&stated, image.data(), sizeof stated);
    if (static_cast<std::size_t>(stated) != image.size()) __builtin_trap();
  }
  // What was read is written, read again and written again: the second text must be the first.
  // The first write already rounds every number to the text's precision and turns what JSON
  // cannot hold into null, so from there on nothing may change: a member that did not come
  // back, or came back as something else, shows as a difference.
  std::vector<std::uint8_t> text;
  writeCalibTraceJSON(calib, text);
  orvane::CalibData again;
  again.setDefaultFreqLimits();
  try {
    orvane::parseCalibTraceJSON(again, text, "dev1234");
  } catch (const orvane::VQException&) {
    __builtin_trap();
  }
  if (again.traces.size() != calib.traces.size()) __builtin_trap();
  std::vector<std::uint8_t> textAgain;
  writeCalibTraceJSON(again, textAgain);
  if (textAgain != text) __builtin_trap();
  return 0;
}
