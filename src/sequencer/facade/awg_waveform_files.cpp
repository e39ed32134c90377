// Registering the waveform files of a compilation: folders walked, files sorted by extension.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "sequencer/facade/awg_compiler_impl.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform_bound.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace orvane::sequencer {

namespace fs = std::filesystem;

namespace {

// Files directly inside the parse-cache folder are the cache's own, never waveforms; the
// folder is compared as a file-system object, so another spelling of it is caught too.
class CacheFolderFilter {
 public:
  explicit CacheFolderFilter(const fs::path& cacheFolder) : cacheFolder_(cacheFolder) {}

  bool isInCache(const fs::path& file) {
    if (cacheFolder_.empty()) return false;
    const fs::path parent = file.parent_path();
    if (auto known = answers_.find(parent); known != answers_.end()) return known->second;
    std::error_code ec;
    const bool inCache = fs::equivalent(parent, cacheFolder_, ec) && !ec;
    answers_.emplace(parent, inCache);
    return inCache;
  }

 private:
  fs::path cacheFolder_;
  std::map<fs::path, bool> answers_;
};

// Every regular file below `folder`, at any depth, in the order the file system lists them.
// Links to folders are not followed, so a link cycle cannot trap the walk; a link whose target
// is gone is no file and is passed over. Any other file-system error ends the walk of this
// folder with a warning naming `given`.
void collectFolder(const fs::path& folder, const std::string& given, CacheFolderFilter& cache,
                   std::vector<fs::path>& files) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->status(ec);
    if (ec && status.type() == fs::file_type::not_found) {
      ec.clear();
      continue;
    }
    if (ec) break;
    if (fs::is_regular_file(status) && !cache.isInCache(it->path())) files.push_back(it->path());
  }
  if (ec) std::cerr << "Warning: " << formatCompilerMessage(111, given) << "\n";
}

// The name and extension a waveform file is registered under: the text before and from the
// last dot of the file name (a name whose only dot leads has an empty stem).
std::pair<std::string, std::string> stemAndExtension(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

void AWGCompilerImpl::registerRawFile(const std::string& name, const fs::path& file) {
  const WaveformBound largest = largestFileWaveform(constants, config->maxElfSize, 1, name);
  // A file that cannot be read twice (a pipe) is read once, whole, within the bytes held of such a
  // file: its size is known only then.
  const bool once = readsOnce(file);
  std::optional<std::string> held;
  try {
    if (once) held = readWholeFile(file, heldFileLimit(largest));
  } catch (const CsvException& e) {
    reportAndFail(e.what());
  }
  if (once ? !held : !std::ifstream(file, std::ios::binary)) reportAndFail(formatCompilerMessage(221, file.string()));
  // A word is a sample: the file's size tells whether it could ever fit the device beside what
  // the smallest image that plays it adds to it. One that cannot is not read, which would cost nine bytes of memory per
  // sample for nothing: a program that plays it is refused with the file's name, its samples and
  // the bound, and one that does not compiles as if it were read.
  std::error_code error;
  const std::uintmax_t bytes = held ? held->size() : fs::file_size(file, error);
  if (!error && bytes / 2 > largest.frames) {
    const auto w = wavetable->addFileWaveform(name, file.string(), WaveformKind::RawFile);
    w->file->notRead = waveformTooLarge(largest, file.string(), bytes / 2);
    return;
  }
  std::optional<Signal> signal = held ? rawWaveSignal(*held, &constants) : readRawWaveFile(file, &constants);
  if (!signal) reportAndFail(formatCompilerMessage(221, file.string()));
  wavetable->addLoadedFileWaveform(name, std::move(*signal), file.string(), WaveformKind::RawFile);
}

void AWGCompilerImpl::loadWaveformFile(const std::vector<std::string>& paths) {
  waveformPaths.insert(waveformPaths.end(), paths.begin(), paths.end());

  CacheFolderFilter cache(config->parseCacheFolder);
  std::vector<fs::path> files;
  for (const auto& given : paths) {
    std::error_code ec;
    const auto status = fs::status(given, ec);
    if (ec || !fs::exists(status)) {
      std::cerr << "Warning: " << formatCompilerMessage(221, given) << "\n";
    } else if (fs::is_directory(status)) {
      collectFolder(given, given, cache, files);
    } else {
      files.emplace_back(given);
    }
  }

  const auto cancel = cancelCallback.lock();
  for (const auto& file : files) {
    // A file read whole costs memory in proportion to it: when that runs out, the report names
    // the file.
    try {
      if (cancel && cancel->cancelled()) return;
      const auto [name, extension] = stemAndExtension(file);
      if (extension == ".csv" || extension == ".txt") {
        wavetable->addFileWaveform(name, file.string(), WaveformKind::TextFile);
      } else if (extension == ".bin" || extension == ".wave") {
        registerRawFile(name, file);
      } else if (extension == ".bin16" || extension == ".wave16") {
        ORVANE_LOG(warning) << "Attempting to load waveform file in KORAX sample format. Not yet implemented!";
      }
    } catch (const std::bad_alloc&) {
      reportAndFail(formatCompilerMessage(252, file.string()));
    }
  }
}

}  // namespace orvane::sequencer
