#include "monitor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "wiring_leftovers.hpp"

namespace orvane::brevixmon {

Monitor::Monitor(boost::asio::io_context& loop, const std::filesystem::path& wiringDirectory,
                 const std::vector<Config>& configs)
    : loop_(loop), configs_(configs) {
  removeLeftoverTemporaries(wiringDirectory);
  provider_ = std::make_unique<DataProvider>(
      [this](const std::vector<std::string>& devids) { onConnectedDevices(devids); },
      [this](const NodeTree& tree) { onData(tree); });
  for (const auto& config : configs_) systems_.push_back(std::make_unique<System>(wiringDirectory, config, *provider_));
}

Monitor::~Monitor() {
  // Reports queued from now on, or queued before and not yet run, find the monitor gone.
  alive_.reset();
  systems_.clear();
  provider_.reset();
}

System* Monitor::findSystem(std::string_view slug) const {
  for (const auto& system : systems_) {
    if (system->slug() == slug) return system.get();
  }
  return nullptr;
}

void Monitor::onConnectedDevices(const std::vector<std::string>& devids) { enqueue(Report{devids}); }

void Monitor::onData(const NodeTree& tree) { enqueue(Report{tree}); }

void Monitor::enqueue(Report report) {
  boost::asio::post(loop_, [this, alive = aliveWatch_, report = std::move(report)]() mutable {
    if (alive.expired()) return;
    reports_.push_back(std::move(report));
    if (updating_) return;
    updating_ = true;
    updateNextDevice();
  });
}

void Monitor::updateNextDevice() {
  Report& report = reports_.front();
  // Systems without devices are passed over in the same step.
  while (report.system < systems_.size() && report.device >= systems_[report.system]->devices().size()) {
    ++report.system;
    report.device = 0;
  }
  if (report.system < systems_.size()) {
    System& system = *systems_[report.system];
    if (const auto* tree = std::get_if<NodeTree>(&report.content)) {
      system.updateDevice(report.device, *tree);
    } else {
      system.updateDeviceReachable(report.device, std::get<std::vector<std::string>>(report.content));
    }
    ++report.device;
  } else {
    reports_.pop_front();
  }
  if (reports_.empty()) {
    updating_ = false;
    return;
  }
  boost::asio::post(loop_, [this, alive = aliveWatch_] {
    if (!alive.expired()) updateNextDevice();
  });
}

}  // namespace orvane::brevixmon
