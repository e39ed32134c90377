// The writer of the calibration trace file: a fixed layout, one member per line, two spaces per
// nesting level, numbers as %.8g (a float that needs a ninth digit to read back gets it).
// Instruments and older readers compare these files as text, so the separators below are part of
// the format.

#include <charconv>
#include <cmath>
#include <complex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/json_number.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"

namespace orvane {
namespace {

class TraceWriter {
 public:
  // `expectedSize`: room reserved at once, so that a large compensation is not copied while
  // its text grows.
  explicit TraceWriter(std::size_t expectedSize) { out_.reserve(expectedSize); }

  std::vector<std::uint8_t>& text() { return out_; }

  void open(std::string_view key, char bracket) {
    indent();
    put('"').put(key).put("\":\n");
    openAnonymous(bracket);
  }
  void openAnonymous(char bracket) {
    indent();
    put(bracket).put('\n');
    depth_ += 2;
  }
  void close(char bracket, bool comma) {
    depth_ -= 2;
    indent();
    put(bracket);
    if (comma) put(',');
    put('\n');
  }

  // One member on one line; `value` writes the value.
  template <class Value>
  void member(std::string_view key, bool comma, Value&& value) {
    indent();
    put('"').put(key).put("\": ");
    value();
    if (comma) put(',');
    put('\n');
  }

  void text(std::string_view value) {
    put('"');
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default:
          if (byte < 0x20) {
            put(fmt::format("\\u{:04x}", byte));
          } else {
            put(c);
          }
      }
    }
    put('"');
  }

  // As %.8g; NaN and infinity as null, which reads back as NaN.
  void number(double value) { put(JsonNumber(value, 8).text()); }
  // A float as %.8g of its value where that reads back as the same float, else with the 9 digits
  // that every float needs: FLT_MAX is 3.4028235e+38, 0.0100000035f is 0.0100000035 (8 digits
  // would read back as its neighbour).
  void number(float value) {
    const JsonNumber eight(value, 8);
    float back = 0.0f;
    const std::string_view text = eight.text();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    const bool exact = error == std::errc() && end == text.data() + text.size() && back == value;
    put(exact || !std::isfinite(value) ? text : JsonNumber(value, 9).text());
  }
  template <class Integer>
  void integer(Integer value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    put(std::string_view(text, static_cast<std::size_t>(end - text)));
  }

  void pair(double first, double second) {
    put('[');
    number(first);
    put(", ");
    number(second);
    put(']');
  }

  template <class T>
  void numbers(const std::vector<T>& values) {
    put('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) put(" ,");
      number(values[i]);
    }
    put(']');
  }

  void pairs(const ComplexList& values, std::string_view separator) {
    put('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) put(separator);
      pair(values[i].real(), values[i].imag());
    }
    put(']');
  }

 private:
  TraceWriter& put(char c) {
    out_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  TraceWriter& put(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  void indent() { out_.insert(out_.end(), static_cast<std::size_t>(depth_), ' '); }

  std::vector<std::uint8_t> out_;
  int depth_ = 0;
};

bool isComplete(const ComplexList& list) {
  for (const auto& value : list) {
    if (std::isnan(value.real())) return false;
  }
  return true;
}

void writeHeader(TraceWriter& w, const CalibData& data) {
  const std::string mode = impedanceCalibrationModeToString(data.mode);
  const std::string currentInput = impedanceCurrentInputNumberToString(data.currentInput);
  const std::string voltageInput = impedanceVoltageInputNumberToString(data.voltageInput);
  w.member("MODE", true, [&] { w.text(mode); });
  w.member("VERSION", true, [&] { w.integer(std::uint64_t{data.version}); });
  w.member("TIME", true, [&] { w.text(data.time); });
  w.member("DEVICE", true, [&] { w.text(data.device); });
  w.member("COMMENT", true, [&] { w.text(data.comment); });
  w.member("PREAMP", true, [&] { w.text(data.preamp); });
  w.member("LASTINTERNALCALIB", true, [&] { w.text(data.lastInternalCalib); });
  w.member("START", true, [&] { w.number(data.start); });
  w.member("STOP", true, [&] { w.number(data.stop); });
  w.member("POINTS", true, [&] { w.integer(data.points); });
  w.member("COMPDELAY", true, [&] { w.numbers(data.compDelay); });
  w.member("FREQLIMIT4T", true, [&] { w.pairs(data.freqLimit4T, ", "); });
  w.member("FREQLIMIT2T", true, [&] { w.pairs(data.freqLimit2T, ", "); });
  w.member("CURRENTINPUT", true, [&] { w.text(currentInput); });
  w.member("VOLTAGEINPUT", false, [&] { w.text(voltageInput); });
}

void writeCondition(TraceWriter& w, const CalibTrace& t) {
  const auto pair = [&](const std::pair<double, double>& p) { return [&w, &p] { w.pair(p.first, p.second); }; };
  w.member("FLAGS", true, [&] { w.integer(std::uint64_t{t.flags}); });
  w.member("VOLTAGECHANNEL", true, [&] { w.integer(std::uint64_t{t.voltageChannel}); });
  w.member("VOLTAGERANGES", true, [&] { w.numbers(t.voltageRanges); });
  w.member("CURRENTCHANNEL", true, [&] { w.integer(std::uint64_t{t.currentChannel}); });
  w.member("CURRENTRANGES", true, [&] { w.numbers(t.currentRanges); });
  w.member("OUTPUTCHANNEL", true, [&] { w.integer(std::uint64_t{t.outputChannel}); });
  w.member("EXTVOLTAGEGAIN", true, [&] { w.number(t.extVoltageGain); });
  w.member("EXTCURRENTGAIN", true, [&] { w.number(t.extCurrentGain); });
  w.member("VOLTAGEOFFSET", true, [&] { w.number(t.voltageOffset); });
  w.member("CURRENTOFFSET", true, [&] { w.number(t.currentOffset); });
  w.member("SHORTRL", true, pair(t.shortRL));
  w.member("OPENRC", true, pair(t.openRC));
  w.member("LOADRC", true, pair(t.loadRC));
  w.member("SHORT2TRL", true, pair(t.short2TRL));
  w.member("OPEN2TRC", true, pair(t.open2TRC));
  w.member("LOAD2TRC", false, pair(t.load2TRC));
}

void writeTraceValues(TraceWriter& w, const CalibTrace& t, std::uint32_t mode) {
  // LOAD, OPEN and SHORT come first: the order of the steps in a compensation's file.
  static constexpr std::array<CalibList, kCalibStepLists> order = {
      CALIB_LIST_LOAD, CALIB_LIST_OPEN, CALIB_LIST_SHORT, CALIB_LIST_COMMON_MODE, CALIB_LIST_SHORT_2T,
      CALIB_LIST_LOAD_2T};
  std::vector<CalibList> complete;
  for (const CalibList list : order) {
    if (isComplete(t.stepValues[list])) complete.push_back(list);
  }
  w.member("FREQUENCY", !complete.empty(), [&] { w.numbers(t.frequency); });
  for (std::size_t i = 0; i < complete.size(); ++i) {
    const CalibList list = complete[i];
    w.member(impedanceStep2String(mode, kCalibListSteps[list]), i + 1 < complete.size(),
             [&] { w.pairs(t.stepValues[list], " ,"); });
  }
}

}  // namespace

void writeCalibTraceJSON(const CalibData& data, std::vector<std::uint8_t>& buffer) {
  // About 200 bytes per grid point: the frequency and six pairs of %.8g numbers.
  std::size_t expected = 4096;
  for (const CalibTrace& trace : data.traces) expected += 2048 + 200 * trace.frequency.size();
  TraceWriter w(expected);
  w.openAnonymous('{');
  w.open("HEADER", '{');
  if (!data.traces.empty()) writeHeader(w, data);
  w.close('}', true);
  w.open("TRACES", '[');
  for (std::size_t i = 0; i < data.traces.size(); ++i) {
    const CalibTrace& trace = data.traces[i];
    w.openAnonymous('{');
    w.open("CONDITION", '{');
    writeCondition(w, trace);
    w.close('}', true);
    w.open("TRACE", '{');
    writeTraceValues(w, trace, data.mode);
    w.close('}', false);
    w.close('}', i + 1 < data.traces.size());
  }
  w.close(']', false);
  w.close('}', false);
  buffer.swap(w.text());
}

}  // namespace orvane
