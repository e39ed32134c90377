#include "files/save_file_base.hpp"

#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

// Decodes and escapes a name for a file or directory, refusing what could leave the folder.
std::string safeSaveName(std::string name) {
  unescapeXml(name);
  bool bad = name == "." || name == "..";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) bad = true;
  }
  if (bad) ORVANE_THROW(VQException("Invalid save name '" + name + "'.", VQ_ERROR_FILE));
  escapeXml(name);
  return name;
}

}  // namespace

std::string makeNumberedFileName(std::string name, std::uint64_t number, std::string_view extension) {
  return fmt::format("{}_{:05d}.{}", safeSaveName(std::move(name)), number, extension);
}

std::string makeNumberedDirectoryName(std::string name, std::uint64_t number) {
  return fmt::format("{}_{:03d}", safeSaveName(std::move(name)), number);
}

std::string flattenPathName(std::string_view name) {
  const auto first = name.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of('/') - first + 1);
  std::string flat(name);
  for (char& c : flat) {
    if (c == '/' || c == '.') c = '_';
  }
  return flat;
}

SaveTemplate readSaveTemplate(std::istream& in) {
  SaveTemplate result;
  std::string line;
  std::string previous;
  bool any = false;
  while (std::getline(in, line)) {
    if (any) {
      result.header += previous;
      result.header += '\n';
    }
    previous = std::move(line);
    any = true;
  }
  if (any) result.line = previous + '\n';
  return result;
}

SaveTemplate parseSaveTemplate(std::string_view text) {
  std::istringstream in{std::string(text)};
  return readSaveTemplate(in);
}

SaveTemplate loadSaveTemplate(std::string_view defaultText, const std::string& path, bool binary) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    ORVANE_LOG(status) << "Creating default save template in " << path;
    createDefaultSaveTemplate(defaultText, path, binary);
  }
  std::ifstream in(path);
  if (!in) return {};
  return readSaveTemplate(in);
}

void createDefaultSaveTemplate(std::string_view text, const std::string& path, bool /*binary*/) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) makeDirectories(parent);
  try {
    OutputFile file;
    file.open(path, OutputFile::Mode::replace);
    file.write(text);
    file.close();
  } catch (const VQException& e) {
    const std::string reason = e.message();
    const auto colon = reason.rfind("': ");
    ORVANE_THROW(VQException("Could not create default save template " + path +
                             (colon == std::string::npos ? std::string() : ": " + reason.substr(colon + 3))));
  }
}

std::string webServerFolder() {
  return makeProductPath(VqFolder::vqFolder(VqFolder::userSettings), "WebServer").string();
}

std::string gridDirectionText(std::uint32_t direction) {
  switch (direction) {
    case 1: return "reverse";
    case 2: return "bidirectional";
    default: return "forward";
  }
}

std::string gridModeText(std::uint32_t mode) {
  switch (mode) {
    case 0: return "off";
    case 2: return "linear";
    case 3: return "lanczos";
    case 4: return "exact";
    default: return "nearest";
  }
}

std::string gridOperationText(std::uint32_t operation) {
  switch (operation) {
    case 1: return "average";
    case 2: return "stdev";
    default: return "replace";
  }
}

void fillPlaceholder(std::string& text, std::string_view name, std::string_view value) {
  const std::string key = "${" + std::string(name) + "}";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

SaveFileBase::SaveFileBase(std::string fileName, std::string baseDirectory, std::string directoryName,
                           std::string extension)
    : baseDirectory(std::move(baseDirectory)),
      directoryName(std::move(directoryName)),
      numberedDirectory(makeNumberedDirectoryName(this->directoryName, 0)),
      extension(std::move(extension)),
      fileName(std::move(fileName)) {}

void SaveFileBase::ensureDirectory() {
  if (directoryCreated) return;
  makeDirectories(std::filesystem::path(baseDirectory) / numberedDirectory);
  directoryCreated = true;
}

bool SaveFileBase::openFile(bool /*binary*/) {
  ensureDirectory();
  if (stream.isOpen()) return false;
  const bool first = !fileStarted_;
  stream.open(makeFilePath(""), overwrite && first ? OutputFile::Mode::replace : OutputFile::Mode::append);
  fileStarted_ = true;
  return first;
}

void SaveFileBase::closeFile() {
  if (stream.isOpen()) {
    currentBytes = stream.position();
    stream.close();
  }
  closedBytes += currentBytes;
  ++fileNumber;
  currentBytes = 0;
  lineCount = 0;
  headerWritten = false;
  fileStarted_ = false;
}

void SaveFileBase::closeStream() {
  if (!stream.isOpen()) return;
  currentBytes = stream.position();
  stream.close();
}

void SaveFileBase::abandonStream() noexcept {
  if (!stream.isOpen()) return;
  currentBytes = stream.position();
  stream.abandon();
}

void SaveFileBase::updateCurrentBytes() {
  if (stream.isOpen()) currentBytes = stream.position();
}

void SaveFileBase::resetByteCounts() {
  closedBytes = 0;
  currentBytes = 0;
}

void SaveFileBase::setDirectoryNumber(std::uint64_t number) {
  if (number == directoryNumber) return;
  numberedDirectory = makeNumberedDirectoryName(directoryName, number);
  directoryCreated = false;
  closeStream();
  closedBytes = 0;
  currentBytes = 0;
  fileNumber = 0;
  lineCount = 0;
  headerWritten = false;
  fileStarted_ = false;
  directoryNumber = number;
  directoryChanged();
}

std::string SaveFileBase::makeFileName(std::string_view suffix) const {
  return makeNumberedFileName(flattenPathName(fileName) + std::string(suffix), fileNumber, extension);
}

std::string SaveFileBase::makeFilePath(std::string_view suffix) const {
  return (std::filesystem::path(baseDirectory) / numberedDirectory / makeFileName(suffix)).string();
}

}  // namespace orvane
