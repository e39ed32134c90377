// The upload step of the AWG module: every core's image to its instrument.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "modules/awg/awg_module.hpp"
#include "modules/awg/awg_module_support.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/elf/program_sections.hpp"
#include "sequencer/facade/elf_checksum.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// Reads of an unchanged device progress after which the upload gives up (50 ms apart).
constexpr int kMaxUnchangedReads = 100;

// Longer than any version record of four words: a section beyond it is not read.
constexpr std::size_t kMaxRecordBytes = 64;

// True when the image read whole holds the version record read before it.
bool holdsRecord(const sequencer::ElfReader& reader, const sequencer::ElfSectionProbe& record) {
  const std::string_view data = reader.section(".version_bin").data;
  return data.size() == record.size && (record.data.size() != record.size || data == record.data);
}

// The path in double quotes, with '"' and '&' escaped by '&'.
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void checkRelativeName(const std::string& name, const std::string& what) {
  const std::filesystem::path path(name);
  bool climbs = false;
  for (const auto& part : path) climbs = climbs || part == "..";
  if (path.is_absolute() || climbs) {
    ORVANE_THROW(VQAPIException(what + " name '" + name +
                                "' must be relative to its folder and must not contain '..'."));
  }
}

bool ElfUploadCancelCallback::cancelled() {
  const std::int64_t now = steadyNanoseconds();
  if (now - lastCall_ > 500'000'000) {
    ORVANE_LOG(debug) << "ElfUploadCancelCallback was not called for " << (now - lastCall_) / 1'000'000 << " ms.";
  }
  lastCall_ = now;
  return setPending_->load();
}

void ElfUploadProgressCallback::progress(double value) {
  const std::int64_t now = steadyNanoseconds();
  if (now - lastAccepted_ <= 100'000'000) return;
  const double c = 0.2 * value;
  const double n = cores_ == 0 ? 1.0 : static_cast<double>(cores_);
  const double d = std::clamp((static_cast<double>(core_) + c) / n, 0.0, 0.98);
  progress_->setDouble(d, false);
  ORVANE_LOG(debug) << "Progress : " << value << ", " << c << ", " << d;
  lastAccepted_ = now;
}

bool AwgModule::uploadElf() {
  try {
    return uploadCores();
  } catch (const VQInterruptException& e) {
    appendStatus("Elf upload interrupted.");
    ORVANE_LOG(error) << "AWG module: elf upload interrupted. " << e.what();
  } catch (const VQException& e) {
    appendStatus(std::string("Elf upload failed. ") + e.what());
    ORVANE_LOG(error) << "AWG module: elf upload failed. " << e.what();
  } catch (const std::exception& e) {
    appendStatus("Elf upload failed.");
    ORVANE_LOG(warning) << "AWG module: elf upload failed. " << e.what();
  }
  elfStatusParam_->setInt(1, false);
  return false;
}

bool AwgModule::uploadCores() {
  if (settings_.device.empty() && settings_.deviceNames.empty()) {
    ORVANE_THROW(VQAPIException("Device name/group missing."));
  }
  if (settings_.elfFile.empty()) ORVANE_THROW(VQAPIException("ELF file name missing."));
  checkRelativeName(settings_.elfFile, "ELF file");
  if (!detectCores(false)) {
    elfStatusParam_->setInt(1, false);
    return false;
  }
  elfStatusParam_->setInt(2, false);
  progressParam_->setDouble(0.0, false);
  for (std::uint64_t k = 0; k < settings_.coreCount; ++k) {
    if (!uploadCore(k)) return false;
  }
  elfStatusParam_->setInt(0, false);
  progressParam_->setDouble(1.0, false);
  return true;
}

bool AwgModule::uploadCore(std::uint64_t k) {
  const detail::AwgDevice& device = *settings_.coreDevices.at(k);
  const std::uint64_t index = settings_.coreIndices.at(k);
  const std::string image = elfPath(k);

  // The version record is read alone, so that an image too big for the device is refused before
  // it is read into memory.
  const sequencer::ElfSectionProbe record = sequencer::probeElfSection(image, ".version_bin", kMaxRecordBytes);
  if (!record.found) refuseUpload("Cannot upload ELF file " + image + ": it has no version record.");
  checkVersionRecord(k, record);

  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(image, error);
  if (error || !std::ifstream(image, std::ios::binary)) {
    ORVANE_THROW(VQAPIException("Cannot open ELF file '" + image + "'."));
  }
  const std::string label = device.device() + (settings_.coreCount >= 2 ? ", core " + std::to_string(index) : "");
  appendStatus("Uploading ELF file to device " + label);
  ORVANE_LOG(info) << "Uploading ELF file " << image << " to device " << label;

  if (length % sizeof(std::uint32_t) != 0) ORVANE_THROW(VQException("File length does not match data type border."));
  // The limit is that of the core's own device: a group may mix memory options.
  if (length > device.props().maxElfSize) {
    elfStatusParam_->setInt(1, false);
    appendStatus("Error: ELF file too big for device memory.");
    return false;
  }

  // Read whole, the image is what is sent and checksummed; it must still be the one checked.
  sequencer::ElfReader reader;
  reader.open(image);
  const std::span<const char> bytes = reader.image();
  if (bytes.size() != length || !holdsRecord(reader, record)) ORVANE_THROW(VQException("Failed to read ELF file."));

  // The checksum is needed only once the device has the image: it is computed beside the
  // transfer, which reads the same bytes.
  const std::span<const std::uint8_t> image8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::future<std::uint16_t> checksumOf = std::async(std::launch::async, [image8] { return elfChecksum(image8); });
  // Whatever ends the upload early, the bytes outlive the computation reading them.
  struct WaitForChecksum {
    std::future<std::uint16_t>& future;
    ~WaitForChecksum() {
      if (future.valid()) future.wait();
    }
  } waitForChecksum{checksumOf};

  transferImage(k, bytes);
  awaitDeviceLoad(k);

  const std::uint16_t checksum = checksumOf.get();
  checksumParam_->setInt(checksum, false);
  appendStatus("File successfully uploaded");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(checksum));
  ORVANE_LOG(info) << "Pattern upload successful with CRC " << hex;
  return true;
}

void AwgModule::refuseUpload(const std::string& message) {
  appendStatus(message);
  ORVANE_THROW(VQAPIException(message));
}

// The image must be built for this core's generation and a bitstream the device has.
void AwgModule::checkVersionRecord(std::uint64_t k, const sequencer::ElfSectionProbe& record) {
  const detail::AwgDevice& device = *settings_.coreDevices.at(k);
  const std::string image = elfPath(k);
  const std::optional<sequencer::VersionRecord> version =
      record.data.size() == record.size ? sequencer::decodeVersionRecord(record.data) : std::nullopt;
  if (version && version->targetTag != sequencer::versionTag(device.props().deviceCode)) {
    refuseUpload("Cannot upload ELF file " + image + " compiled for another device type to device " +
                 device.device() + ".");
  }
  if (!version || version->minBitstreamRevision == 0 || version->reserved != 0) {
    ORVANE_LOG(warning) << "No bitstream revision found in ELF file " << quoted(image);
    return;
  }
  const std::uint32_t required = version->minBitstreamRevision;
  const auto revision = static_cast<std::uint32_t>(
      session().getInt(device.nodePath(device.props().revisionNode, settings_.coreIndices.at(k))));
  ORVANE_LOG(info) << "ELF minimum bitstream revision: " << required;
  ORVANE_LOG(info) << "Device bitstream revision: " << revision;
  // Instruments that report no revision run images all the same.
  if (revision == 0) {
    ORVANE_LOG(warning) << "Skipping ELF file revision check due to missing device bitstream revision";
  } else if (revision < required) {
    refuseUpload("Cannot upload ELF file " + image + " compiled for min. bitstream revision " +
                 std::to_string(required) + " to device with bitstream revision " + std::to_string(revision));
  }
}

// Writes the image to core k's ELF data node, with the module's cancel and progress callbacks.
void AwgModule::transferImage(std::uint64_t k, std::span<const char> image) {
  const detail::AwgDevice& device = *settings_.coreDevices.at(k);
  const auto cancel = std::make_shared<ElfUploadCancelCallback>(requestPending);
  const auto progress = std::make_shared<ElfUploadProgressCallback>(progressParam_, settings_.coreCount, k);
  session().setCancelCallback(cancel);
  session().setProgressCallback(progress);
  try {
    session().setVector(device.nodePath(device.props().elfDataNode, settings_.coreIndices.at(k)), image.data(),
                        VQ_VECTOR_ELEMENT_TYPE_UINT32, image.size() / sizeof(std::uint32_t));
  } catch (const std::exception&) {
    // A set that arrived during the transfer cancels it: that is an interruption.
    if (requestPending.load()) ORVANE_THROW(VQInterruptException("File upload interrupted."));
    throw;
  }
}

// The device takes the image: its progress must be seen below 100 after the write, then reach
// 100; a reading that is no number, or one that does not move, is a failure.
void AwgModule::awaitDeviceLoad(std::uint64_t k) {
  const detail::AwgDevice& device = *settings_.coreDevices.at(k);
  const std::string progressPath = device.nodePath(device.props().elfProgressNode, settings_.coreIndices.at(k));
  const std::uint64_t cores = settings_.coreCount;
  const double n = cores == 0 ? 1.0 : static_cast<double>(cores);
  double p = session().getDouble(progressPath);
  double last = p;
  bool sawLoading = p < 100.0;
  int unchanged = 0;
  while (true) {
    if (std::isnan(p)) ORVANE_THROW(VQException("Invalid ELF download progress reported by the device."));
    if (p >= 100.0 && sawLoading) break;
    p = session().getDouble(progressPath);
    if (p == last) {
      if (++unchanged > kMaxUnchangedReads) ORVANE_THROW(VQException("Timeout during ELF file download to device."));
    } else {
      unchanged = 0;
      last = p;
    }
    if (p < 100.0) sawLoading = true;
    double q = (p / 100.0 + static_cast<double>(k)) / n;
    q = std::clamp(std::max(q, progressParam_->get()), 0.0, 0.98);
    if (!std::isnan(q)) progressParam_->setDouble(q, false);
    if (requestPending.load()) ORVANE_THROW(VQInterruptException("File upload interrupted."));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvane
