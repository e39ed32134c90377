#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "config.hpp"
#include "connection.hpp"
#include "device.hpp"
#include "node_tree.hpp"
#include "node_value.hpp"

namespace orvane::brevixmon {

class DataProvider;

// The wiring document of a system: nothing, or the text the web application stored (only the
// nothing and text alternatives are used).
struct Wiring {
  NodeValue value;

  bool hasText() const { return std::holds_alternative<std::string>(value); }
  // The stored text; only valid while `hasText`.
  const std::string& text() const { return std::get<std::string>(value); }
};

// One monitored system at run time: its configuration, its instruments (one `Device` per rack
// slot with both a type and an id, in rack and slot order) and its wiring document, kept in the
// file "<slug>.json" of the wiring directory. Signals tell subscribers of a stored or removed
// wiring and of a changed device. A caller must know: a `System` lives on the main thread, and
// the configuration it refers to must outlive it.
class System {
 public:
  using WiringSignal = boost::signals2::signal<void(const Wiring&)>;
  using DeviceSignal = boost::signals2::signal<void(const Device&)>;

  // Reads the wiring file when there is one ("Wiring for <slug> loaded." is logged) and creates
  // the devices, registering each device id with the provider at the configuration's endpoint
  // before the device subscribes its paths. A slug that `checkConfig` would refuse throws
  // ConfigException.
  System(const std::filesystem::path& wiringDirectory, const Config& config, DataProvider& provider);
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Stores a new wiring: file first, then memory, a status line and `wiringChanged`. The text
  // already stored changes nothing. Throws FileException, leaving the old wiring.
  void updateWiring(const std::string& text);

  // Removes the wiring: file first, then memory, a status line and `wiringChanged` with nothing.
  // Without a wiring nothing happens. Throws FileException, leaving the wiring.
  void removeWiring();

  boost::signals2::connection connectWiring(const WiringSignal::slot_type& slot);
  boost::signals2::connection connectDevice(const DeviceSignal::slot_type& slot);

  // The protocol's push of `device`, the device being signalled: built at the first call during
  // the signal and shared by every later one, so a change costs one message however many
  // clients receive it. Outside the signal it is built anew.
  SharedText devicePush(const Device& device);

  // Hands a poll result to every device in order. An exception while one device is updated is
  // logged with its id; that device keeps what it had stored and the others are updated.
  void update(const NodeTree& tree);

  // `update` for the device at `index` (below `devices().size()`) alone.
  void updateDevice(std::size_t index, const NodeTree& tree);
  // Hands the connected-device list to the device at `index` (see `update` for exceptions).
  void updateDeviceReachable(std::size_t index, const std::vector<std::string>& connectedIds);

  const std::string& slug() const { return config_.slug; }
  const Config& config() const { return config_; }
  const Wiring& wiring() const { return wiring_; }
  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  const std::string& wiringFile() const { return wiringFile_; }

 private:
  void signalDevice(const Device& device);

  std::string wiringFile_;
  const Config& config_;
  Wiring wiring_;
  WiringSignal wiringChanged_;
  std::vector<std::unique_ptr<Device>> devices_;
  DeviceSignal deviceChanged_;
  // The push built during the current device signal, and the device it is for.
  SharedText devicePush_;
  const Device* devicePushOf_ = nullptr;
};

}  // namespace orvane::brevixmon
