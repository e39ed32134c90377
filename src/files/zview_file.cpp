#include "files/zview_file.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "nodes/chunk_header.hpp"

namespace orvane {
namespace {

constexpr const char kDefaultTemplate[] =
    "ZPLOT2 ASCII\r\n"
    "  Saved Data, ZView:          3\r\n"
    "  Experiment Type:            Sweep Frequency, Control Voltage\r\n"
    "  Date:                       ${month}-${day}-${year}\r\n"
    "  Time:                       ${hours}:${minutes}:${seconds}\r\n"
    "  Open Circuit Potential (V): 0\r\n"
    "  Begin User Comments:        0\r\n"
    "  End User Comments:          0\r\n"
    "  Begin Information:          Cell Information\r\n"
    "    Surface Area:             1\r\n"
    "    Density:                  0\r\n"
    "    Weight:                   0\r\n"
    "    Polarity:                 0\r\n"
    "    PolarityI:                0\r\n"
    "    Corrosion Unit Type:      0\r\n"
    "    Reference Type:           0\r\n"
    "    Reference Potential:      0\r\n"
    "    User-Defined Potential:   0\r\n"
    "    Stern-Geary:              26\r\n"
    "  End Information:            Cell Information\r\n"
    "  Null Configuration:         0,2,0,1,0.001,1000000\r\n"
    "  Data Points:                ${numpoints}\r\n"
    "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n"
    "End Comments\r\n"
    "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n";

// The point-line placeholders, in the order of `placeholderText`'s cases.
constexpr const char* kPointPlaceholders[] = {"frequency", "phase",  "realz",    "imagz",   "absz",  "phasez",
                                              "flags",     "param0", "param1",   "drive",   "bias",  "timestamp",
                                              "counter",   "time_sec", "real",   "imag"};

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%e" (or "%.<digits>e") of `value`.
void putScientific(std::string& out, double value, int digits = 6) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, digits).ptr;
  out.append(buffer, end);
}

void putInteger(std::string& out, const std::variant<std::uint64_t, std::int64_t>& value) {
  std::visit([&out](auto v) { fmt::format_to(std::back_inserter(out), "{}", v); }, value);
}

void putPlaceholder(std::string& out, int which, const ZViewPoint& p) {
  switch (which) {
    case 0: return putScientific(out, p.frequency, p.frequencyDigits);
    case 1: return putScientific(out, p.phase);
    case 2: return putScientific(out, p.realz);
    case 3: return putScientific(out, p.imagz);
    case 4: return putScientific(out, p.absz);
    case 5: return putScientific(out, p.phasez);
    case 6: return putInteger(out, p.flags);
    case 7: return putScientific(out, p.param0);
    case 8: return putScientific(out, p.param1);
    case 9: return putScientific(out, p.drive);
    case 10: return putScientific(out, p.bias);
    case 11: return putInteger(out, p.timestamp);
    case 12: return putInteger(out, p.counter);
    case 13: return putScientific(out, p.timeSec);
    case 14: return putScientific(out, p.realz);
    default: return putScientific(out, p.imagz);
  }
}

std::string scientific(double value) {
  std::string text;
  putScientific(text, value);
  return text;
}

}  // namespace

std::string_view zviewDefaultTemplate() { return {kDefaultTemplate, sizeof kDefaultTemplate - 1}; }

std::string zviewTemplatePath() { return webServerFolder() + "/savefile_template.txt"; }

ZViewFile::ZViewFile(std::string nodePath, std::string baseDirectory, std::string directoryName)
    : SaveFileBase(std::move(nodePath), std::move(baseDirectory), std::move(directoryName), "txt"),
      saveTemplate(loadSaveTemplate(zviewDefaultTemplate(), zviewTemplatePath(), false)) {
  const std::string& text = saveTemplate.line;
  std::string literal;
  std::size_t at = 0;
  while (at < text.size()) {
    auto open = text.find("${", at);
    const auto close = open == std::string::npos ? std::string::npos : text.find('}', open + 2);
    if (close == std::string::npos) {
      literal.append(text, at, std::string::npos);
      break;
    }
    // A placeholder is replaced wherever it stands, inside other text in braces too: of the
    // openings before the brace the last one starts it, the ones before are text.
    open = text.rfind("${", close - 2);
    const std::string_view name(text.data() + open + 2, close - open - 2);
    const auto* known = std::find(std::begin(kPointPlaceholders), std::end(kPointPlaceholders), name);
    literal.append(text, at, open - at);
    if (known == std::end(kPointPlaceholders)) {
      literal.append(text, open, close + 1 - open);
    } else {
      line_.push_back({std::move(literal), static_cast<int>(known - std::begin(kPointPlaceholders))});
      literal.clear();
    }
    at = close + 1;
  }
  if (!literal.empty()) line_.push_back({std::move(literal), -1});
}

void ZViewFile::writeHeader(const ChunkHeader& header, std::uint64_t numPoints) {
  const auto seconds = static_cast<std::time_t>(header.systemTime / 1000000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  std::string text = saveTemplate.header;
  fillPlaceholder(text, "filename", makeFilePath(""));
  fillPlaceholder(text, "year", std::to_string(local.tm_year + 1900));
  fillPlaceholder(text, "month", fmt::format("{:02d}", local.tm_mon + 1));
  fillPlaceholder(text, "day", fmt::format("{:02d}", local.tm_mday));
  fillPlaceholder(text, "hours", fmt::format("{:02d}", local.tm_hour));
  fillPlaceholder(text, "minutes", fmt::format("{:02d}", local.tm_min));
  fillPlaceholder(text, "seconds", fmt::format("{:02d}", local.tm_sec));
  fillPlaceholder(text, "grid_columns", std::to_string(header.gridCols));
  fillPlaceholder(text, "grid_rows", std::to_string(header.gridRows));
  fillPlaceholder(text, "grid_mode", gridModeText(header.gridMode));
  fillPlaceholder(text, "grid_operation", gridOperationText(header.gridOperation));
  fillPlaceholder(text, "grid_direction", gridDirectionText(header.gridDirection));
  fillPlaceholder(text, "grid_repetitions", std::to_string(header.gridRepetitions));
  fillPlaceholder(text, "grid_col_delta", scientific(header.gridColDelta));
  fillPlaceholder(text, "grid_col_offset", scientific(header.gridColOffset));
  fillPlaceholder(text, "grid_row_delta", scientific(header.gridRowDelta));
  fillPlaceholder(text, "grid_row_offset", scientific(header.gridRowOffset));
  fillPlaceholder(text, "fft_bandwidth", scientific(header.bandwidth));
  fillPlaceholder(text, "fft_center", scientific(header.center));
  fillPlaceholder(text, "fft_nenbw", scientific(header.nenbw));
  fillPlaceholder(text, "month_str", kMonths[local.tm_mon]);
  fillPlaceholder(text, "numpoints", std::to_string(numPoints));
  stream.write(text);
  lineCount += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

void ZViewFile::writePoint(const ZViewPoint& point) {
  thread_local std::string text;
  text.clear();
  for (const Segment& segment : line_) {
    text += segment.literal;
    if (segment.placeholder >= 0) putPlaceholder(text, segment.placeholder, point);
  }
  stream.write(text);
  ++lineCount;
  ++pointCount;
}

}  // namespace orvane
