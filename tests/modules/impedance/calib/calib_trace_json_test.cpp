// The calibration trace file: the writer's exact layout, escaping and non-finite numbers, what
// an independent JSON reader makes of it, and the lenient reader's rules and refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;
using C = std::complex<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string written(const CalibData& data) {
  std::vector<std::uint8_t> buffer;
  writeCalibTraceJSON(data, buffer);
  return std::string(buffer.begin(), buffer.end());
}

void parse(CalibData& data, const std::string& text, const std::string& device = "dev1234") {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  parseCalibTraceJSON(data, bytes, device);
}

CalibData goldenData() {
  CalibData data;
  data.mode = CALIB_MODE_SOL;
  data.time = "2024/01/02 03:04:05";
  data.device = "dev1234";
  data.comment = "c";
  data.stop = 1.2345678912e8;
  data.compDelay = {1e-5, 0.001};
  data.setDefaultFreqLimits();
  data.currentInput = 8;
  CalibTrace trace(2);
  trace.flags = 17;
  trace.voltageRanges = {0.1f};
  trace.currentChannel = 1;
  trace.currentRanges = {0.001f, 0.25f};
  trace.currentOffset = 0.5;
  trace.shortRL = {0.01, 1e-9};
  trace.openRC = {1e7, 1e-12};
  trace.loadRC = {100, 0};
  trace.frequency = {1000, 1e7};
  trace.stepValues[CALIB_LIST_LOAD] = {C(1, 2), C(3, 4)};
  trace.stepValues[CALIB_LIST_SHORT] = {C(0.5, -0.25), C(0.5, -0.25)};
  trace.stepValues[CALIB_LIST_SHORT_2T] = {C(1, 1), C(1, 1)};
  trace.stepValues[CALIB_LIST_OPEN][0] = C(1, 1);  // one value missing: not written
  data.traces.push_back(trace);
  return data;
}

constexpr const char* kGolden = R"({
  "HEADER":
  {
    "MODE": "SOL",
    "VERSION": 1,
    "TIME": "2024/01/02 03:04:05",
    "DEVICE": "dev1234",
    "COMMENT": "c",
    "PREAMP": "",
    "LASTINTERNALCALIB": "",
    "START": 1000,
    "STOP": 1.2345679e+08,
    "POINTS": 2,
    "COMPDELAY": [1e-05 ,0.001],
    "FREQLIMIT4T": [[0.01, 10000000], [0.001, 1000000], [1e-05, 1000], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0]],
    "FREQLIMIT2T": [[0.01, 10000000], [0.001, 1000000], [0.0001, 50000], [1e-05, 1000], [0, 0], [0, 0], [0, 0], [0, 0]],
    "CURRENTINPUT": "AUXIN1",
    "VOLTAGEINPUT": "VOLTAGEINPUT1"
  },
  "TRACES":
  [
    {
      "CONDITION":
      {
        "FLAGS": 17,
        "VOLTAGECHANNEL": 0,
        "VOLTAGERANGES": [0.1],
        "CURRENTCHANNEL": 1,
        "CURRENTRANGES": [0.001 ,0.25],
        "OUTPUTCHANNEL": 0,
        "EXTVOLTAGEGAIN": 1,
        "EXTCURRENTGAIN": 1,
        "VOLTAGEOFFSET": 0,
        "CURRENTOFFSET": 0.5,
        "SHORTRL": [0.01, 1e-09],
        "OPENRC": [10000000, 1e-12],
        "LOADRC": [100, 0],
        "SHORT2TRL": [0, 0],
        "OPEN2TRC": [0, 0],
        "LOAD2TRC": [0, 0]
      },
      "TRACE":
      {
        "FREQUENCY": [1000 ,10000000],
        "LOAD": [[1, 2] ,[3, 4]],
        "SHORT": [[0.5, -0.25] ,[0.5, -0.25]],
        "SHORT2PT": [[1, 1] ,[1, 1]]
      }
    }
  ]
}
)";

TEST(CalibTraceWriter, FixedLayout) {
  EXPECT_EQ(written(goldenData()), kGolden);
  EXPECT_EQ(written(CalibData()), "{\n  \"HEADER\":\n  {\n  },\n  \"TRACES\":\n  [\n  ]\n}\n");

  // Mode LLL names the first three lists LOAD0 to LOAD2; a trace with no complete list ends
  // with its grid.
  CalibData lll = goldenData();
  lll.mode = CALIB_MODE_LLL;
  const std::string text = written(lll);
  EXPECT_NE(text.find("\"LOAD2\": [[1, 2] ,[3, 4]],\n        \"LOAD0\": "), std::string::npos) << text;
  CalibData incomplete = goldenData();
  incomplete.traces.push_back(CalibTrace(3));
  EXPECT_NE(written(incomplete).find("\"FREQUENCY\": [null ,null ,null]\n      }\n    }\n  ]"), std::string::npos);
}

TEST(CalibTraceWriter, NumbersAreWrittenAsPrintfWritesThemWithEightDigits) {
  CalibData data = goldenData();
  data.compDelay = {0.0,     -0.0,       1e-4,     9.99999999e-5, 1e-5,        123456785.0, 12345678.5,
                    1e8,     99999999.5, 5e-324,   1.7976931348623157e308, -2.5e-300, 0.1, 1.0 / 3.0,
                    -123.456789012, 1e21, 4.35e-7};
  std::string expected = "\"COMPDELAY\": [";
  for (std::size_t i = 0; i < data.compDelay.size(); ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "%.8g", data.compDelay[i]);
    // Except a negative zero: "-0" would read back as the integer 0.
    if (data.compDelay[i] == 0.0 && std::signbit(data.compDelay[i])) std::snprintf(text, sizeof text, "-0.0");
    expected += (i > 0 ? " ," : "") + std::string(text);
  }
  expected += "],";
  EXPECT_NE(written(data).find(expected), std::string::npos) << expected << "\n" << written(data);
}

// A negative zero wherever a number stands comes back as a negative zero, and is written again as
// it was the first time.
TEST(CalibTraceWriter, NegativeZeroReadsBackAsNegativeZero) {
  CalibData data = goldenData();
  data.start = -0.0;
  data.compDelay = {-0.0};
  CalibTrace& trace = data.traces[0];
  trace.voltageRanges = {-0.0f};
  trace.extCurrentGain = -0.0f;
  trace.voltageOffset = -0.0;
  trace.shortRL = {-0.0, 1.0};
  trace.frequency = {-0.0, 1e7};
  trace.stepValues[CALIB_LIST_LOAD] = {C(1, -0.0), C(-0.0, 4)};
  const std::string first = written(data);
  EXPECT_NE(first.find("\"START\": -0.0,\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\"FREQUENCY\": [-0.0 ,10000000],\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\"LOAD\": [[1, -0.0] ,[-0.0, 4]],\n"), std::string::npos) << first;

  CalibData read;
  parse(read, first);
  ASSERT_EQ(read.traces.size(), 1u);
  const CalibTrace& back = read.traces[0];
  for (const double zero : {read.start, read.compDelay.at(0), static_cast<double>(back.voltageRanges.at(0)),
                            static_cast<double>(back.extCurrentGain), back.voltageOffset, back.shortRL.first,
                            back.frequency.at(0), back.stepValues[CALIB_LIST_LOAD].at(0).imag(),
                            back.stepValues[CALIB_LIST_LOAD].at(1).real()}) {
    EXPECT_EQ(zero, 0.0);
    EXPECT_TRUE(std::signbit(zero));
  }
  EXPECT_EQ(written(read), first);
}

// Floats that %.8g rounds to a text of their neighbour get a ninth digit; the others keep the
// text they always had. Each reads back as itself.
TEST(CalibTraceWriter, EveryFloatIsWrittenSoThatItReadsBackAsItself) {
  constexpr float kMax = std::numeric_limits<float>::max();
  CalibData data = goldenData();
  CalibTrace& trace = data.traces[0];
  trace.voltageRanges = {
      0.0100000035f, 0.1f, kMax, -kMax, std::numeric_limits<float>::denorm_min(), std::nextafter(1.0f, 2.0f)};
  trace.extVoltageGain = kMax;
  trace.extCurrentGain = 0.0100000035f;
  const std::string first = written(data);
  EXPECT_NE(first.find("\"VOLTAGERANGES\": [0.0100000035 ,0.1 ,3.4028235e+38 ,-3.4028235e+38 ,1.4012985e-45 "
                       ",1.0000001],\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\"EXTVOLTAGEGAIN\": 3.4028235e+38,\n        \"EXTCURRENTGAIN\": 0.0100000035,\n"),
            std::string::npos)
      << first;

  CalibData read;
  parse(read, first);
  ASSERT_EQ(read.traces.size(), 1u);
  EXPECT_EQ(read.traces[0].voltageRanges, trace.voltageRanges);
  EXPECT_EQ(read.traces[0].extVoltageGain, kMax);
  EXPECT_EQ(read.traces[0].extCurrentGain, 0.0100000035f);
  EXPECT_EQ(written(read), first);
}

TEST(CalibTraceWriter, UnknownModeOrInputFailsAndLeavesTheBuffer) {
  CalibData data = goldenData();
  data.mode = 9;
  std::vector<std::uint8_t> buffer = {1, 2, 3};
  EXPECT_EQ(thrownMessage<VQException>([&] { writeCalibTraceJSON(data, buffer); }), "Unknown compensation mode.");
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3}));
  data.mode = 7;
  data.voltageInput = 3;
  EXPECT_EQ(thrownMessage<VQException>([&] { writeCalibTraceJSON(data, buffer); }),
            "Invalid number for impedance input.");
}

// Data whose texts need escaping and whose numbers are not all finite.
CalibData awkwardData() {
  CalibData data = goldenData();
  data.comment = "a \"quoted\" <b>&amp; back\\slash\nnew line\ttab\x01 \xc3\xa9";
  data.device = "DEV\"1";
  data.start = std::numeric_limits<double>::infinity();
  data.traces[0].voltageOffset = kNaN;
  data.traces[0].stepValues[CALIB_LIST_LOAD][1] = C(3, -std::numeric_limits<double>::infinity());
  return data;
}

TEST(CalibTraceWriter, AnIndependentReaderReadsTheDocument) {
  TempDirectory directory;
  const auto file = directory.path() / "trace.json";
  std::ofstream(file, std::ios::binary) << written(awkwardData());
  const std::string script =
      "import json,sys\n"
      "def refuse(name): raise ValueError(name)\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
      "h = d['HEADER']; t = d['TRACES'][0]\n"
      "print(repr(h['COMMENT']), repr(h['DEVICE']), h['START'], t['CONDITION']['VOLTAGEOFFSET'],"
      " t['TRACE']['LOAD'][1])\n";
  std::ofstream(directory.path() / "check.py") << script;
  EXPECT_EQ(orvane::testing::commandOutput("/usr/bin/python3 " + (directory.path() / "check.py").string() + " " +
                                           file.string()),
            "'a \"quoted\" <b>&amp; back\\\\slash\\nnew line\\ttab\\x01 é' 'DEV\"1' None None [3, None]\n");
}

TEST(CalibTraceReader, WriteParseWriteIsByteIdenticalAndTextsStayRaw) {
  for (const CalibData& original : {goldenData(), awkwardData()}) {
    const std::string first = written(original);
    CalibData read;
    parse(read, first);
    EXPECT_EQ(read.comment, original.comment);
    EXPECT_EQ(read.device, original.device);
    ASSERT_EQ(read.traces.size(), 1u);
    EXPECT_FALSE(read.traces[0].interpolators[2].empty());
    EXPECT_EQ(written(read), first);
  }
  CalibData read;
  parse(read, written(awkwardData()));
  EXPECT_TRUE(std::isnan(read.start));
  EXPECT_TRUE(std::isnan(read.traces[0].voltageOffset));
}

// A document around a header's members and one trace's condition and values.
std::string document(const std::string& header, const std::string& condition, const std::string& values) {
  return R"({"HEADER": {)" + header + R"(}, "TRACES": [{"CONDITION": {)" + condition + R"(}, "TRACE": {)" + values +
         "}}]}";
}
const std::string kRanges = R"("VOLTAGERANGES": [1], "CURRENTRANGES": [0.5])";
const std::string kGrid = R"("FREQUENCY": [1, 2, 3])";

TEST(CalibTraceReader, LenientRules) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const CalibData&)> check;
  };
  const Case cases[] = {
      {"keys and mode in lower case",
       R"({"header": {"mode": "sol", "device": "x"}, "traces": [{"condition": {"voltageranges": [1], "currentranges": [2]}, "trace": {"frequency": [5], "short": [[1, 2]]}}]})",
       [](const CalibData& d) {
         EXPECT_EQ(d.mode, 7u);
         EXPECT_EQ(d.device, "x");
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_EQ(d.traces[0].stepValues[CALIB_LIST_SHORT], ComplexList{C(1, 2)});
       }},
      {"unknown mode text", document(R"("MODE": "XYZ")", kRanges, kGrid),
       [](const CalibData& d) { EXPECT_EQ(d.mode, 0u); }},
      {"missing header members keep the defaults", document(R"("COMMENT": "only")", kRanges, kGrid),
       [](const CalibData& d) {
         EXPECT_EQ(d.version, 1u);
         EXPECT_EQ(d.start, 1000.0);
         EXPECT_EQ(d.points, 2);
         EXPECT_EQ(d.freqLimit4T.size(), 8u);
         EXPECT_EQ(d.comment, "only");
       }},
      {"a limit table of 7 entries gives both default tables",
       document(R"("FREQLIMIT4T": [[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1]], "FREQLIMIT2T": [[2,2],[2,2],[2,2],[2,2],[2,2],[2,2],[2,2],[2,2]])",
                kRanges, kGrid),
       [](const CalibData& d) {
         CalibData defaults;
         defaults.setDefaultFreqLimits();
         EXPECT_EQ(d.freqLimit4T, defaults.freqLimit4T);
         EXPECT_EQ(d.freqLimit2T, defaults.freqLimit2T);
       }},
      {"a short step list becomes NaN of the grid's length", document("", kRanges, kGrid + R"(, "LOAD": [[1, 1]])"),
       [](const CalibData& d) {
         const auto& load = d.traces.at(0).stepValues[CALIB_LIST_LOAD];
         ASSERT_EQ(load.size(), 3u);
         for (const C& v : load) EXPECT_TRUE(std::isnan(v.real()) && std::isnan(v.imag()));
       }},
      {"either step naming in any mode",
       document(R"("MODE": "SOL")", kRanges,
                kGrid + R"(, "LOAD0": [[1,0],[1,0],[1,0]], "LOAD1": [[2,0],[2,0],[2,0]], "LOAD2": [[3,0],[3,0],[3,0]])"),
       [](const CalibData& d) {
         EXPECT_EQ(d.traces.at(0).stepValues[CALIB_LIST_SHORT][0], C(1, 0));
         EXPECT_EQ(d.traces.at(0).stepValues[CALIB_LIST_OPEN][0], C(2, 0));
         EXPECT_EQ(d.traces.at(0).stepValues[CALIB_LIST_LOAD][0], C(3, 0));
       }},
      {"two of three two-terminal pairs fall back to the four-terminal ones",
       document("", kRanges + R"(, "SHORTRL": [1, 2], "OPENRC": [3, 4], "LOADRC": [5, 6], "SHORT2TRL": [7, 8], "OPEN2TRC": [9, 10])",
                kGrid),
       [](const CalibData& d) {
         const CalibTrace& t = d.traces.at(0);
         EXPECT_EQ(t.short2TRL, std::make_pair(1.0, 2.0));
         EXPECT_EQ(t.open2TRC, std::make_pair(3.0, 4.0));
         EXPECT_EQ(t.load2TRC, std::make_pair(5.0, 6.0));
       }},
      {"single number ranges and numbers as texts",
       document(R"("START": "2000", "POINTS": "7", "VERSION": 16777217.0)",
                R"("VOLTAGERANGES": 0.1, "CURRENTRANGES": [1, 2], "FLAGS": 3.0)", kGrid),
       [](const CalibData& d) {
         EXPECT_EQ(d.start, 2000.0);
         EXPECT_EQ(d.points, 7);
         EXPECT_EQ(d.version, 16777217u);  // a whole number midway between two floats
         EXPECT_EQ(d.traces.at(0).voltageRanges, std::vector<float>{0.1f});
         EXPECT_EQ(d.traces.at(0).flags, 3u);
       }},
      {"a text with '<' is held as written", document(R"("COMMENT": "a<b & c")", kRanges, kGrid),
       [](const CalibData& d) { EXPECT_EQ(d.comment, "a<b & c"); }},
      {"traces without grid or ranges are dropped",
       R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1]}}, {"CONDITION": {"VOLTAGERANGES": [1]}, "TRACE": {"FREQUENCY": [1]}}, {}]})",
       [](const CalibData& d) { EXPECT_TRUE(d.traces.empty()); }},
      {"an internal calibration of the same device in another case",
       document(R"("DEVICE": "DEV1234", "MODE": "INTERNAL")", kRanges, kGrid),
       [](const CalibData& d) { EXPECT_EQ(d.mode, 16u); }},
      {"unknown keys are ignored", R"({"OTHER": 1, "HEADER": {"X": [1]}, "TRACES": []})",
       [](const CalibData& d) { EXPECT_TRUE(d.traces.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibData data = goldenData();
    parse(data, c.text);
    c.check(data);
  }
}

// A number reads as the value of its field's type nearest to its text, also where the text lies
// close to the middle between two floats or two doubles; beyond the type's range it is the
// infinity of its sign, below its smallest step the zero of its sign.
TEST(CalibTraceReader, NumbersReadAsTheNearestValueOfTheirFieldsType) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    float asFloat;
    double asDouble;
  };
  const Case cases[] = {
      {"3.4028235e+38", kMax, 3.4028235e+38},                     // how FLT_MAX is written
      {"3.4028234663852886e38", kMax, 3.4028234663852886e38},     // FLT_MAX exactly
      {"-3.4028235677973366e38", -kMax, -3.4028235677973366e38},  // just within half a step of it
      {"3.4028235677973367e38", kInf, 3.4028235677973367e38},     // just beyond
      {"-1e39", -kInf, -1e39},
      {"1e400", kInf, std::numeric_limits<double>::infinity()},
      {"-1e-400", -0.0f, -0.0},
      {"1e-46", 0.0f, 1e-46},
      {"1e-45", std::numeric_limits<float>::denorm_min(), 1e-45},
      // Just above the middle between 1 and the next float; as a double it is that middle.
      {"1.0000000596046447763", 0x1.000002p+0f, 0x1.000001p+0},
      {"-2.1540285286928042e+03", -2154.0286f, -2.1540285286928042e+03},
      // An integer just above the middle between two floats; as a double it is that middle.
      {"1152921573326323713", 0x1.000002p+60f, 1152921573326323713.0},
      {"0.1", 0.1f, 0.1},
      // Texts of 14 and 15 digits whose nearest double is the middle between two floats, though
      // they are not: the float nearest to the text is the other one of the two.
      {"7.80395245552063", 0x1.f373f6p+2f, 7.80395245552063},
      {"4.6217026465456e-05", 0x1.83b24ep-15f, 4.6217026465456e-05},
      // Few significant digits and a power of ten within 10^-22, but trailing zeros that the JSON
      // parser takes into its mantissa and so into a power of ten below that.
      {"38839688.00e-22", 3.8839688e-15f, 3.8839688e-15},
      {"-8.0e-22", -8.0e-22f, -8.0e-22},
  };
  const auto identical = [](double got, double want) { return got == want && std::signbit(got) == std::signbit(want); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string number = c.text;
    CalibData data;
    parse(data, document("",
                         "\"VOLTAGERANGES\": [" + number + "], \"CURRENTRANGES\": [1], \"EXTVOLTAGEGAIN\": " + number +
                             ", \"VOLTAGEOFFSET\": " + number,
                         "\"FREQUENCY\": [" + number + "]"));
    ASSERT_EQ(data.traces.size(), 1u);
    const CalibTrace& t = data.traces[0];
    EXPECT_TRUE(identical(t.voltageRanges.at(0), c.asFloat)) << t.voltageRanges.at(0);
    EXPECT_TRUE(identical(t.extVoltageGain, c.asFloat)) << t.extVoltageGain;
    EXPECT_TRUE(identical(t.voltageOffset, c.asDouble)) << t.voltageOffset;
    EXPECT_TRUE(identical(t.frequency.at(0), c.asDouble)) << t.frequency.at(0);
  }
}

// Random number texts of every shape read as from_chars reads them: 17 digits as a double is
// written, up to 15 digits with a point anywhere, leading or trailing zeros and an exponent, and
// 16 to 20 digits; exponents reach past the range where a power of ten is exact in a double.
TEST(CalibTraceReader, RandomNumberTextsReadAsFromCharsReadsThem) {
  std::mt19937_64 random(20240611);
  const auto below = [&](std::uint64_t n) { return static_cast<int>(random() % n); };
  const auto digitString = [&](int count) {
    std::string digits(1, static_cast<char>('1' + below(9)));
    while (static_cast<int>(digits.size()) < count) digits += static_cast<char>('0' + below(10));
    return digits;
  };
  // An exponent within 10^+-30, its digits now and then led by zeros.
  const auto exponent = [&] {
    const int e = below(61) - 30;
    std::string text = below(2) != 0 ? "e" : "E";
    if (e < 0) {
      text += '-';
    } else if (below(2) != 0) {
      text += '+';
    }
    return text + std::string(below(8) == 0 ? 1 + below(3) : 0, '0') + std::to_string(std::abs(e));
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text = below(2) != 0 ? "-" : "";
    switch (i % 4) {
      case 0: {  // a double written with 17 digits, its exponent within 10^+-40 or anywhere
        double d = 0;
        do {
          d = std::bit_cast<double>(random());
        } while (!std::isfinite(d) || d == 0);
        int binaryExponent = 0;
        if (below(2) != 0) d = std::ldexp(std::frexp(d, &binaryExponent), below(260) - 130);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", std::fabs(d));
        text += buffer;
        break;
      }
      case 3: {  // 16 to 20 significant digits
        const std::string digits = digitString(16 + below(5));
        const int point = 1 + below(static_cast<std::uint64_t>(digits.size() - 1));
        text += digits.substr(0, point) + "." + digits.substr(point) + (below(2) != 0 ? exponent() : "");
        break;
      }
      default: {  // up to 15 significant digits, with zeros around them
        const std::string digits = digitString(1 + below(15)) + std::string(below(3) == 0 ? below(8) : 0, '0');
        const int leadingZeros = below(3) == 0 ? below(6) : 0;
        if (leadingZeros > 0) {
          text += "0." + std::string(leadingZeros, '0') + digits;
        } else {
          const int point = 1 + below(static_cast<std::uint64_t>(digits.size()));
          text +=
              digits.substr(0, point) + "." + (point < static_cast<int>(digits.size()) ? digits.substr(point) : "0");
        }
        if (below(4) != 0) text += exponent();
        break;
      }
    }
    texts.push_back(text);
  }
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "" : ", ") + text;
  CalibData data;
  parse(data,
        document("", "\"VOLTAGERANGES\": [" + list + "], \"CURRENTRANGES\": [1]", "\"FREQUENCY\": [" + list + "]"));
  ASSERT_EQ(data.traces.size(), 1u);
  const CalibTrace& trace = data.traces[0];
  ASSERT_EQ(trace.frequency.size(), texts.size());
  ASSERT_EQ(trace.voltageRanges.size(), texts.size());
  int wrongDoubles = 0;
  int wrongFloats = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    double asDouble = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), asDouble).ec, std::errc()) << text;
    if (std::bit_cast<std::uint64_t>(trace.frequency[i]) != std::bit_cast<std::uint64_t>(asDouble) &&
        ++wrongDoubles <= 10) {
      ADD_FAILURE() << text << " read as the double " << trace.frequency[i] << ", not " << asDouble;
    }
    // Beyond the range of a float the reader's infinities and zeros are checked above.
    float asFloat = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), asFloat).ec != std::errc()) continue;
    if (std::bit_cast<std::uint32_t>(trace.voltageRanges[i]) != std::bit_cast<std::uint32_t>(asFloat) &&
        ++wrongFloats <= 10) {
      ADD_FAILURE() << text << " read as the float " << trace.voltageRanges[i] << ", not " << asFloat;
    }
  }
  EXPECT_EQ(wrongDoubles, 0);
  EXPECT_EQ(wrongFloats, 0);
}

TEST(CalibTraceReader, MalformedPairsAndValuesAreLoggedAsNaN) {
  LogCapture log;
  CalibData data;
  parse(data, document(R"("FREQLIMIT4T": [[1, 2], [3], 5])", kRanges + R"(, "SHORTRL": [1, 2, 3])",
                       kGrid + R"(, "OPEN": [[1, 2], [1], {"a": 1}], "LOAD": [[null, 1], [2, 2], [3, 3]])"));
  EXPECT_EQ(log.count(logging::error, "Illegal data pair in JSON."), 3u);
  EXPECT_EQ(log.count(logging::error, "Illegal impedance value in JSON."), 2u);
  const CalibTrace& t = data.traces.at(0);
  EXPECT_TRUE(std::isnan(t.shortRL.first) && std::isnan(t.shortRL.second));
  EXPECT_EQ(t.stepValues[CALIB_LIST_OPEN][0], C(1, 2));
  EXPECT_TRUE(std::isnan(t.stepValues[CALIB_LIST_OPEN][2].imag()));
  EXPECT_TRUE(std::isnan(t.stepValues[CALIB_LIST_LOAD][0].real()));
  EXPECT_EQ(t.stepValues[CALIB_LIST_LOAD][0].imag(), 1.0);
  EXPECT_EQ(data.freqLimit4T.size(), 8u) << "three entries read: the default tables";
}

TEST(CalibTraceReader, RefusalsLeaveTheDataAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // empty: logged, not thrown
  };
  const Case cases[] = {
      {"internal calibration of another device, device first",
       document(R"("DEVICE": "dev99", "MODE": "INTERNAL")", kRanges, kGrid),
       "Internal calibration cannot be transferred between devices."},
      {"internal calibration of another device, mode first", document(R"("MODE": "internal", "DEVICE": "dev99")", kRanges, kGrid),
       "Internal calibration cannot be transferred between devices."},
      {"internal calibration without device", document(R"("MODE": "INTERNAL")", kRanges, kGrid),
       "Internal calibration cannot be transferred between devices."},
      {"current input", document(R"("CURRENTINPUT": "AUXIN3")", kRanges, kGrid), "Invalid input type for current input."},
      {"voltage input", document(R"("VOLTAGEINPUT": "CURRENTINPUT1")", kRanges, kGrid),
       "Invalid input type for voltage input."},
      {"text for a number", document(R"("START": "fast")", kRanges, kGrid),
       "Wrong type of value for START in impedance calibration trace: a number expected."},
      {"fraction for an integer", document(R"("POINTS": 1.5)", kRanges, kGrid),
       "Wrong type of value for POINTS in impedance calibration trace: a whole number in range expected."},
      {"negative flags", document("", kRanges + R"(, "FLAGS": -1)", kGrid),
       "Wrong type of value for FLAGS in impedance calibration trace: a whole number in range expected."},
      {"object for a text", document(R"("COMMENT": {})", kRanges, kGrid),
       "Wrong type of value for COMMENT in impedance calibration trace: a text expected."},
      {"number for the grid", document("", kRanges, R"("FREQUENCY": 5)"),
       "Wrong type of value for FREQUENCY in impedance calibration trace: an array expected."},
      {"text in the grid", document("", kRanges, R"("FREQUENCY": [1, "x"])"),
       "Wrong type of value for FREQUENCY in impedance calibration trace: a number expected."},
      {"traces as object", R"({"TRACES": {}})",
       "Wrong type of value for TRACES in impedance calibration trace: an array expected."},
      {"top level array", "[1, 2]",
       "Wrong type of value for the calibration trace document in impedance calibration trace: an object expected."},
      {"truncated", std::string(kGolden).substr(0, 700), ""},
      {"not JSON", "<settings/>", ""},
      {"NaN literal", document(R"("START": NaN)", kRanges, kGrid), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CalibData data = goldenData();
    const std::string before = written(data);
    if (*c.message != '\0') {
      EXPECT_EQ(thrownMessage<VQException>([&] { parse(data, c.text); }), c.message);
    } else {
      parse(data, c.text);
      EXPECT_TRUE(log.contains(logging::error, "Error parsing impedance calibration trace: "));
    }
    EXPECT_EQ(written(data), before);
    EXPECT_EQ(data.traces.size(), 1u);
  }
  CalibData data = goldenData();
  parseCalibTraceJSON(data, {}, "dev1");
  EXPECT_EQ(written(data), kGolden);
}

}  // namespace
}  // namespace orvane::test
