#include "files/csv_interface.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {
namespace {

void checkSeparator(const std::string& separator) {
  if (separator.empty() || separator.find_first_of("\"\r\n") != std::string::npos) {
    ORVANE_THROW(VQException("Invalid CSV separator '" + separator +
                             "': it must not be empty or hold a quote, CR or LF."));
  }
}

// A separator that holds the decimal point would split every number into two fields, and no
// reader could tell the columns apart again.
void checkSeparatorAgainst(const std::string& separator, char decimalPoint, const std::string& localeName) {
  if (separator.find(decimalPoint) == std::string::npos) return;
  ORVANE_THROW(VQException("CSV separator '" + separator + "' holds the decimal point '" + std::string(1, decimalPoint) +
                           "' of locale '" + localeName +
                           "': numbers would split into more fields than the header names. Choose another "
                           "separator or locale."));
}

}  // namespace

CSVInterface::CSVInterface(std::string baseDirectory, std::string directoryName, std::uint64_t directoryNumber,
                           std::uint64_t chunkOffset, std::string separator, bool overwrite)
    : baseDirectory(std::move(baseDirectory)),
      directoryName(std::move(directoryName)),
      directoryNumber(directoryNumber),
      chunkOffset(chunkOffset),
      separator(std::move(separator)),
      overwrite(overwrite) {}

CSVInterface::~CSVInterface() = default;

std::uint64_t CSVInterface::write(const CoreNodeTree& tree, const std::string& localeName) {
  structure.putHeader(author, description);
  if (tree.empty()) return 0;
  checkSeparator(separator);
  const char decimalPoint = localeDecimalPoint(localeName);
  checkSeparatorAgainst(separator, decimalPoint, localeName);
  std::uint64_t largest = 0;
  for (const auto& [path, node] : tree) {
    auto known = files.find(path);
    if (known == files.end()) {
      known = files.emplace(path, std::make_shared<CSVFile>(path, baseDirectory, directoryName, *this)).first;
    }
    const std::shared_ptr<CSVFile>& slot = known->second;
    CSVFile& file = *slot;
    file.separator = separator;
    file.localeName = localeName;
    file.decimalPoint = decimalPoint;
    file.overwrite = overwrite;
    if (file.directoryNumber != directoryNumber) {
      structure.freeze(file.numberedDirectory, file.fileName);
      file.setDirectoryNumber(directoryNumber);
    }
    file.chunkCounter += chunkOffset;
    CSVNodeVisitor(baseDirectory, slot).write(*node);
    largest = std::max<std::uint64_t>(largest, node->chunkCount());
  }
  return largest;
}

void writeStructureFile(const CsvStructure& document, const std::filesystem::path& directory) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    ORVANE_LOG(error) << "Directory to write structure.xml does not exist: " << directory.string();
    return;
  }
  const auto target = directory / "structure.xml";
  if (!document.hasNodes() && std::filesystem::exists(target, ec)) return;
  OutputFile file;
  file.open(target.string(), OutputFile::Mode::replace);
  file.write(document.toXml());
  file.close();
}

void CSVInterface::close() {
  writeStructureFile(structure,
                     std::filesystem::path(baseDirectory) / makeNumberedDirectoryName(directoryName, directoryNumber));
  for (auto& [path, file] : files) {
    file->clearFileState();
    file->resetByteCounts();
  }
  structure.clearNodes();
  structure.putHeader(author, description);
}

std::uint64_t CSVInterface::bytesWritten() const {
  std::uint64_t total = 0;
  for (const auto& [path, file] : files) total += file->totalBytes();
  return total;
}

}  // namespace orvane
