#include "system.hpp"

#include <exception>

#include "data_provider.hpp"
#include "foundation/logging.hpp"
#include "fs_utility.hpp"
#include "protocol_messages.hpp"

namespace orvane::brevixmon {

System::System(const std::filesystem::path& wiringDirectory, const Config& config, DataProvider& provider)
    // The slug is checked at load: it names one file inside the directory, and two systems never
    // share one.
    : wiringFile_((wiringDirectory / (config.slug + ".json")).string()), config_(config) {
  if (!isValidSlug(config.slug)) ORVANE_THROW(ConfigException("Slug \"" + config.slug + "\" is not valid."));
  try {
    wiring_.value = loadFile(wiringFile_);
    ORVANE_LOG(status) << "Wiring for " << slug() << " loaded.";
  } catch (const FileException&) {
    // No wiring stored yet.
  }

  const Endpoint endpoint{config.host, config.port};
  for (const auto& rack : config.racks) {
    for (const auto& slot : rack) {
      if (!slot.devtype || !slot.devid) continue;
      provider.addDevice(endpoint, *slot.devid);
      devices_.push_back(std::make_unique<Device>(provider, *slot.devtype, *slot.devid,
                                                  [this](const Device& device) { signalDevice(device); }));
    }
  }
}

void System::updateWiring(const std::string& text) {
  if (wiring_.hasText() && wiring_.text() == text) return;
  saveFile(wiringFile_, text);
  wiring_.value = text;
  ORVANE_LOG(status) << "Wiring for " << slug() << " updated.";
  wiringChanged_(wiring_);
}

void System::removeWiring() {
  if (!wiring_.hasText()) return;
  deleteFile(wiringFile_);
  wiring_.value = std::monostate{};
  ORVANE_LOG(status) << "Wiring for " << slug() << " removed.";
  wiringChanged_(wiring_);
}

boost::signals2::connection System::connectWiring(const WiringSignal::slot_type& slot) {
  return wiringChanged_.connect(slot);
}

boost::signals2::connection System::connectDevice(const DeviceSignal::slot_type& slot) {
  return deviceChanged_.connect(slot);
}

SharedText System::devicePush(const Device& device) {
  if (devicePushOf_ != &device) return std::make_shared<const std::string>(deviceMessage(slug(), device));
  if (!devicePush_) devicePush_ = std::make_shared<const std::string>(deviceMessage(slug(), device));
  return devicePush_;
}

void System::signalDevice(const Device& device) {
  // The cached push lives exactly as long as this signal, even when a slot throws.
  struct ForgetPush {
    System& system;
    ~ForgetPush() {
      system.devicePush_.reset();
      system.devicePushOf_ = nullptr;
    }
  } forget{*this};
  devicePush_.reset();
  devicePushOf_ = &device;
  deviceChanged_(device);
}

namespace {

template <class Step>
void updateLogged(Device& device, const Step& step) {
  try {
    step(device);
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Updating device " << device.id() << " failed: " << e.what();
  }
}

}  // namespace

void System::update(const NodeTree& tree) {
  for (std::size_t index = 0; index < devices_.size(); ++index) updateDevice(index, tree);
}

void System::updateDevice(std::size_t index, const NodeTree& tree) {
  updateLogged(*devices_.at(index), [&tree](Device& device) { device.update(tree); });
}

void System::updateDeviceReachable(std::size_t index, const std::vector<std::string>& connectedIds) {
  updateLogged(*devices_.at(index), [&connectedIds](Device& device) { device.updateReachable(connectedIds); });
}

}  // namespace orvane::brevixmon
