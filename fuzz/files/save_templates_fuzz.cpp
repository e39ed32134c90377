// The save templates, text files a user edits ("savefile_template.txt" of the ZView writer; the
// header template of the SXM writer): any text must make a writer that fills its placeholders
// and writes its files, or a clear error, never a crash. In what is written every placeholder
// the writer has a value for is filled, wherever it stands; others stay as written.
//
// Every input is written as the user's ZView template (the user folders point into this run's
// own folder); an SXM writer takes all but its last line as its header template and its last
// line as its data-info line, each in a writer of its own. Every writer writes one file below
// the run's folder, which is read back and emptied for the next input. The files are appended to
// rather than replaced: the folder is new for every input anyway, and a replacement waits for
// the disk, which would make the run slower by a hundred times. No value the writers
// fill in can complete a placeholder together with the template's text around it (no value is
// empty, and none is a name's end), so a placeholder of theirs in a file is one left unfilled.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "files/save_file_base.hpp"
#include "files/sxm_file.hpp"
#include "files/zview_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "nodes/chunk_header.hpp"

#include "../fresh_input.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDirectory;

// The run's folder; the user folders point into it.
class UserFolders : public TempDirectory {
 public:
  UserFolders() : TempDirectory("fuzz_save_templates", Place::memory) {
    ::setenv("HOME", (path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path() / "data").c_str(), 1);
  }
};

// Traps when `text` holds "${name}" for any of `names`.
void checkFilled(std::string_view text, std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    if (text.find("${" + std::string(name) + "}") != std::string_view::npos) __builtin_trap();
  }
}

constexpr std::string_view kZViewHeaderNames[] = {"filename", "year", "month", "day", "hours", "minutes", "seconds",
                                    "grid_columns", "grid_rows", "grid_mode", "grid_operation", "grid_direction",
                                    "grid_repetitions", "grid_col_delta", "grid_col_offset", "grid_row_delta",
                                    "grid_row_offset", "fft_bandwidth", "fft_center", "fft_nenbw", "month_str",
                                    "numpoints"};
constexpr std::string_view kZViewPointNames[] = {"frequency", "phase", "realz", "imagz", "absz", "phasez", "flags", "param0",
                                   "param1", "drive", "bias", "timestamp", "counter", "time_sec", "real", "imag"};
constexpr std::string_view kSxmHeaderNames[] = {"filename", "year", "month", "day", "hours", "minutes", "seconds",
                                  "grid_columns", "grid_rows", "zname", "zenabled", "P", "I", "TC", "grid_mode",
                                  "grid_operation", "grid_scan_direction", "grid_repetitions", "grid_delta",
                                  "grid_delay", "grid_col_delta", "grid_col_offset", "grid_row_delta",
                                  "grid_row_offset", "fft_bandwidth", "fft_center", "fft_nenbw", "data_info"};
constexpr std::string_view kSxmLineNames[] = {"channel", "name", "unit", "direction"};

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes an SXM file of two channels with `saveTemplate`; its text up to the marker bytes.
std::string writeSxm(const fs::path& out, const orvane::SaveTemplate& saveTemplate, const orvane::ChunkHeader& header) {
  orvane::detail::SxmFile sxm("dev1234_demods_0_sample", out.string(), "sxm");
  sxm.saveTemplate = saveTemplate;
  sxm.overwrite = false;
  sxm.openFile(true);
  const std::string path = sxm.makeFilePath("");
  sxm.writeHeader(header, 2, {{"R", "V"}, {"Theta", "deg"}});
  sxm.channelData.assign(12, orvane::detail::bigEndianFloat(0.5));
  sxm.writeImages();
  sxm.writeImages();
  sxm.closeFile();
  // The marker bytes, then two images of 12 words.
  constexpr std::size_t kTail = 2 + 2 * 12 * 4;
  const std::string written = contentOf(path);
  if (written.size() < kTail || written.compare(written.size() - kTail, 2, "\x1A\x04") != 0) __builtin_trap();
  return written.substr(0, written.size() - kTail);
}

orvane::ChunkHeader chunkHeader() {
  orvane::ChunkHeader header{};
  header.systemTime = 1700000000ull * 1000000;
  header.gridCols = 3;
  header.gridRows = 2;
  header.gridMode = 4;
  header.gridRepetitions = 1;
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const UserFolders run;
  orvane::fuzz::forgetEarlierLogLines();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path out = run.path() / "out";
  std::error_code ignored;
  fs::remove_all(out, ignored);

  const std::string templatePath = orvane::zviewTemplatePath();
  fs::create_directories(fs::path(templatePath).parent_path());
  std::ofstream(templatePath, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));

  const orvane::ChunkHeader header = chunkHeader();
  const orvane::SaveTemplate parsed = orvane::parseSaveTemplate(text);
  try {
    orvane::ZViewFile zview("/dev1234/imps/0/sample", out.string(), "imp");
    // Counters of 2 and up: "${param" before a counter of 0 or 1 would complete a placeholder.
    // ${counter} is the point's counter, which the writer's callers take from the file's point
    // count, as here before each point.
    zview.pointCount = 2;
    zview.overwrite = false;
    zview.openFile(false);
    const std::string path = zview.makeFilePath("");
    zview.writeHeader(header, 2);
    orvane::ZViewPoint point;
    point.frequency = 1234.5;
    point.realz = -1e300;
    point.flags = std::int64_t{-3};
    point.timestamp = std::uint64_t{7};
    point.counter = zview.pointCount;
    zview.writePoint(point);
    point.frequencyDigits = 17;
    point.counter = zview.pointCount;
    zview.writePoint(point);
    zview.closeFile();
    // The header block has the template header's lines, then one line per point (none for a
    // template without lines): no value holds a line feed.
    const std::string written = contentOf(path);
    std::size_t headerEnd = 0;
    for (auto lines = std::count(parsed.header.begin(), parsed.header.end(), '\n'); lines > 0; --lines) {
      headerEnd = written.find('\n', headerEnd);
      if (headerEnd == std::string::npos) __builtin_trap();
      ++headerEnd;
    }
    const std::string_view points = std::string_view(written).substr(headerEnd);
    if (std::count(points.begin(), points.end(), '\n') != (parsed.line.empty() ? 0 : 2)) __builtin_trap();
    checkFilled(std::string_view(written).substr(0, headerEnd), kZViewHeaderNames);
    checkFilled(points, kZViewPointNames);
  } catch (const orvane::VQException&) {
  }

  try {
    // The header template with a data-info line of plain text, then a header of nothing but the
    // data info with the template's last line as the data-info line.
    checkFilled(writeSxm(out / "header", {parsed.header, "#\n"}, header), kSxmHeaderNames);
    checkFilled(writeSxm(out / "line", {"${data_info}", parsed.line}, header), kSxmLineNames);
  } catch (const orvane::VQException&) {
  }
  return 0;
}
