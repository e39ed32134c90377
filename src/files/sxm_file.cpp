#include "files/sxm_file.hpp"

#include <charconv>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "nodes/chunk_header.hpp"

namespace orvane {
namespace {

constexpr const char kHeaderTemplate[] =
    ":NANONIS_VERSION:\n"
    "2\n"
    ":SCANIT_TYPE:\n"
    "FLOAT  MSBFIRST\n"
    ":REC_DATE:\n"
    "${day}.${month}.${year}\n"
    ":REC_TIME:\n"
    "${hours}:${minutes}:${seconds}\n"
    ":REC_TEMP:\n"
    "0.0\n"
    ":ACQ_TIME:\n"
    "0.0\n"
    ":SCAN_PIXELS:\n"
    "${grid_columns}\t${grid_rows}\n"
    ":SCAN_FILE:\n"
    "${filename}\n"
    ":SCAN_TIME:\n"
    "1.0E-3\t1.0E-3\n"
    ":SCAN_RANGE:\n"
    "1.0E-6\t1.0E-6\n"
    ":SCAN_OFFSET:\n"
    "0.0E+0\t0.0E+0\n"
    ":SCAN_ANGLE:\n"
    "0.0E+0\n"
    ":SCAN_DIR:\n"
    "up\n"
    ":BIAS:\n"
    "0.0E+0\n"
    ":Z-CONTROLLER:\n"
    "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const\n"
    "${zname}\t${zenabled}\t${P}\t${I}\t${TC}\n"
    ":COMMENT:\n"
    ":Grid>Mode:\n"
    "${grid_mode}\n"
    ":Grid>Operation:\n"
    "${grid_operation}\n"
    ":Grid>Columns:\n"
    "${grid_columns}\n"
    ":Grid>Rows:\n"
    "${grid_rows}\n"
    ":Grid>Scan direction:\n"
    "${grid_scan_direction}\n"
    ":Grid>Repetitions:\n"
    "${grid_repetitions}\n"
    ":Grid>Delta:\n"
    "${grid_delta}\n"
    ":Grid>Delay:\n"
    "${grid_delay}\n"
    ":FFT>bandwidth:\n"
    "${fft_bandwidth}\n"
    ":FFT>Center:\n"
    "${fft_center}\n"
    ":FFT>Nenbw:\n"
    "${fft_nenbw}\n"
    "\n"
    ":DATA_INFO:\n"
    "Channel\tName\tUnit\tDirection\tCalibration\tOffset\n"
    "${data_info}\n"
    ":SCANIT_END:\n"
    "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n";

struct Placeholder {
  std::string_view name;
  std::string value;
};

// `text` with every "${name}" of `values` replaced in one pass, so that no value is searched
// for placeholders again (a save name may hold "${"); unknown placeholders stay.
std::string fill(std::string_view text, const std::vector<Placeholder>& values) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (at < text.size()) {
    auto open = text.find("${", at);
    const auto close = open == std::string_view::npos ? open : text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    // A placeholder is replaced wherever it stands, inside other text in braces too: of the
    // openings before the brace the last one starts it, the ones before are text.
    open = text.rfind("${", close - 2);
    out.append(text, at, open - at);
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const Placeholder* found = nullptr;
    for (const Placeholder& p : values) {
      if (p.name == name) found = &p;
    }
    if (found != nullptr) {
      out += found->value;
    } else {
      out.append(text, open, close + 1 - open);
    }
    at = close + 1;
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

// "%E": six digits after the point, upper-case exponent of at least two digits.
std::string upperScientific(double value) { return fmt::format("{:E}", value); }

// The channel number of a node key: its fourth "/"-separated element when the key has at
// least five and that element is a decimal number; 0 otherwise (also for an empty element or
// one beyond 64 bits, which name no channel).
std::int64_t channelOf(std::string_view key) {
  std::size_t elements = 1;
  std::string_view fourth;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && key[i] != '/') continue;
    if (elements == 4) fourth = key.substr(start, i - start);
    if (i < key.size()) ++elements;
    start = i + 1;
  }
  if (elements < 5 || fourth.empty()) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(fourth.data(), fourth.data() + fourth.size(), value);
  if (error != std::errc() || end != fourth.data() + fourth.size() || fourth.front() == '-') return 0;
  return value;
}

}  // namespace

std::string_view sxmHeaderTemplate() { return {kHeaderTemplate, sizeof kHeaderTemplate - 1}; }

namespace detail {

SxmFile::SxmFile(std::string nodeKey, std::string baseDirectory, std::string directoryName)
    : SaveFileBase(std::move(nodeKey), std::move(baseDirectory), std::move(directoryName), "sxm"),
      saveTemplate(parseSaveTemplate(sxmHeaderTemplate())),
      channelIndex(channelOf(fileName)) {}

void SxmFile::writeHeader(const ChunkHeader& header, std::uint32_t rowsPerImage,
                          const std::vector<SxmChannel>& channels) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");

  std::string dataInfo;
  for (const SxmChannel& channel : channels) {
    dataInfo += fill(saveTemplate.line, {{"channel", std::to_string(channelIndex)},
                                         {"name", channel.name},
                                         {"unit", channel.unit},
                                         {"direction", "both"}});
  }
  // The template's value line under the Z-controller names lacks the setpoint: it goes with
  // the on flag, so that the line holds as many values as there are names.
  const std::string text = fill(saveTemplate.header, {
                                                         {"filename", makeFilePath("")},
                                                         {"year", std::to_string(local.tm_year + 1900)},
                                                         {"month", fmt::format("{:02d}", local.tm_mon + 1)},
                                                         {"day", fmt::format("{:02d}", local.tm_mday)},
                                                         {"hours", fmt::format("{:02d}", local.tm_hour)},
                                                         {"minutes", fmt::format("{:02d}", local.tm_min)},
                                                         {"seconds", fmt::format("{:02d}", local.tm_sec)},
                                                         {"grid_columns", std::to_string(header.gridCols)},
                                                         {"grid_rows", std::to_string(rowsPerImage)},
                                                         {"zname", "-"},
                                                         {"zenabled", "0\t" + fmt::format("{:.1E}", 0.0)},
                                                         {"P", fmt::format("{:.1E}", 0.0)},
                                                         {"I", fmt::format("{:.1E}", 0.0)},
                                                         {"TC", fmt::format("{:.1E}", 0.0)},
                                                         {"grid_mode", gridModeText(header.gridMode)},
                                                         {"grid_operation", gridOperationText(header.gridOperation)},
                                                         {"grid_scan_direction", gridDirectionText(header.gridDirection)},
                                                         {"grid_repetitions", std::to_string(header.gridRepetitions)},
                                                         {"grid_delta", upperScientific(header.gridColDelta)},
                                                         {"grid_delay", upperScientific(0.0)},
                                                         {"grid_col_delta", upperScientific(header.gridColDelta)},
                                                         {"grid_col_offset", upperScientific(header.gridColOffset)},
                                                         {"grid_row_delta", upperScientific(header.gridRowDelta)},
                                                         {"grid_row_offset", upperScientific(header.gridRowOffset)},
                                                         {"fft_bandwidth", upperScientific(header.bandwidth)},
                                                         {"fft_center", upperScientific(header.center)},
                                                         {"fft_nenbw", upperScientific(header.nenbw)},
                                                         {"data_info", dataInfo},
                                                     });
  stream.write(text);
  stream.write("\x1A\x04");
  headerWritten = true;
}

void SxmFile::writeImages() {
  stream.write({reinterpret_cast<const char*>(channelData.data()), channelData.size() * sizeof(std::uint32_t)});
}

}  // namespace detail
}  // namespace orvane
