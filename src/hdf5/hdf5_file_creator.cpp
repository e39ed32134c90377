#include "hdf5/hdf5_file_creator.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "device/device_type.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/revision.hpp"
#include "hdf5/h5_file.hpp"

namespace orvane {
namespace {

// asctime's form of the local time, without its line feed.
std::string creationDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64] = {};
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
  return text;
}

}  // namespace

HDF5FileCreator::HDF5FileCreator(std::string directory, std::string directoryFileName, std::uint64_t directoryNumber,
                                 std::string fileName, std::uint64_t fileIndex, bool autosave,
                                 const std::string& moduleName, const DeviceType* deviceType)
    : SaveFileBase("", std::move(directory), std::move(directoryFileName), "h5"),
      h5FileName(std::move(fileName)),
      fileIndex(fileIndex) {
  overwrite = autosave;
  setDirectoryNumber(directoryNumber);
  const Revision release;
  const std::string releaseText = fmt::format("{:02d}.{:02d}", release.major % 100, release.minor % 100);
  rootAttributes = {
      {"module", moduleName},
      {"devicetype", deviceType ? deviceType->getTypeName() : std::string()},
      {"author", "file created by Arvenic, Orvane"},
      {"file creation date", creationDate()},
      {"Arvenic Release", releaseText},
      {"Arvenic Version", releaseText + "." + std::to_string(release.build)},
      {"Arvenic HDF5 Version", "1.0"},
  };
}

HDF5FileCreator::~HDF5FileCreator() { abandonFile(); }

std::string HDF5FileCreator::saveDirectory() const { return baseDirectory + "/" + numberedDirectory; }

std::string HDF5FileCreator::outputPath() const {
  return saveDirectory() + "/" + makeNumberedFileName(h5FileName, fileIndex, "h5");
}

void HDF5FileCreator::openFile() {
  abandonFile();
  const std::string path = outputPath();
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    file_ = H5File::open(path);
    return;
  }
  // Built under a name of its own, so that a failed chunk group never leaves a half file
  // under the final name.
  replacement_ = std::make_unique<AtomicFile>(path);
  file_ = H5File::create(replacement_->temporaryPath().string());
}

void HDF5FileCreator::closeFile() {
  if (!file_) return;
  try {
    file_->close();
    file_.reset();
    if (replacement_) replacement_->commit();
  } catch (...) {
    abandonFile();
    throw;
  }
  replacement_.reset();
}

void HDF5FileCreator::abandonFile() noexcept {
  if (file_) file_->abandon();
  file_.reset();
  if (replacement_) replacement_->discard();
  replacement_.reset();
}

H5File& HDF5FileCreator::h5() {
  if (!file_) ORVANE_THROW(VQAPIException("No HDF5 file is open."));
  return *file_;
}

void HDF5FileCreator::writeNodeAttributes(const std::string& groupPath, const std::string& nodeType, double timeBase) {
  if (nodeType.empty()) return;
  H5File& file = h5();
  if (file.hasAttribute(groupPath, "nodetype")) return;
  file.writeAttribute(groupPath, "nodetype", nodeType);
  file.writeAttribute(groupPath, "timebase", timeBase);
}

void HDF5FileCreator::writeRootAttributes() {
  H5File& file = h5();
  for (const auto& [name, value] : rootAttributes) {
    if (!file.hasAttribute("/", name)) file.writeAttribute("/", name, value);
  }
}

}  // namespace orvane
