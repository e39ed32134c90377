#include "monitor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace orvane::brevixmon {

Monitor::Monitor(boost::asio::io_context& loop, const std::filesystem::path& wiringDirectory,
                 const std::vector<Config>& configs)
    : loop_(loop), configs_(configs) {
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

void Monitor::onConnectedDevices(const std::vector<std::string>& devids) {
  boost::asio::post(loop_, [this, alive = aliveWatch_, devids] {
    if (alive.expired()) return;
    for (const auto& system : systems_) system->updateReachable(devids);
  });
}

void Monitor::onData(const NodeTree& tree) {
  boost::asio::post(loop_, [this, alive = aliveWatch_, tree] {
    if (alive.expired()) return;
    for (const auto& system : systems_) system->update(tree);
  });
}

}  // namespace orvane::brevixmon
