// The save templates, text files a user edits ("savefile_template.txt" of the ZView writer; the
// header template of the SXM writer): any text must make a writer that fills its placeholders
// and writes its files, or a clear error, never a crash.
//
// Every input is written as the user's ZView template (the user folders point into this run's
// own folder) and given to an SXM writer as its header template; both write one file below the
// run's folder, which is emptied for the next input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "files/save_file_base.hpp"
#include "files/sxm_file.hpp"
#include "files/zview_file.hpp"
#include "foundation/exceptions.hpp"
#include "nodes/chunk_header.hpp"

#include "../fresh_input.hpp"

namespace {

namespace fs = std::filesystem;

// The run's folder, removed when the run ends; the user folders point into it.
class RunFolder {
 public:
  RunFolder() {
    std::string pattern = (fs::temp_directory_path() / "fuzz_save_templates_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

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
  static const RunFolder run;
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
  try {
    orvane::ZViewFile zview("/dev1234/imps/0/sample", out.string(), "imp");
    zview.openFile(false);
    zview.writeHeader(header, 2);
    orvane::ZViewPoint point;
    point.frequency = 1234.5;
    point.realz = -1e300;
    point.flags = std::int64_t{-3};
    zview.writePoint(point);
    point.frequencyDigits = 17;
    zview.writePoint(point);
    zview.closeFile();
  } catch (const orvane::VQException&) {
  }

  try {
    orvane::detail::SxmFile sxm("dev1234_demods_0_sample", out.string(), "sxm");
    sxm.saveTemplate = orvane::parseSaveTemplate(text);
    sxm.openFile(true);
    sxm.writeHeader(header, 2, {{"R", "V"}, {"Theta", "deg"}});
    sxm.channelData.assign(12, orvane::detail::bigEndianFloat(0.5));
    sxm.writeImages();
    sxm.writeImages();
    sxm.closeFile();
  } catch (const orvane::VQException&) {
  }
  return 0;
}
