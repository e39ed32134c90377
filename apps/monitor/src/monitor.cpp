#include "monitor.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "config.hpp"
#include "data_provider.hpp"
#include "system.hpp"

namespace orvane::brevixmon {

Monitor::Monitor(boost::asio::io_context& loop, const std::filesystem::path& wiringDirectory,
                 const std::vector<Config>& configs)
    : loop_(loop),
      configs_(configs),
      alive_(std::make_shared<Token>()),
      weakAlive_(alive_),
      provider_(std::make_unique<DataProvider>(
          [this](const std::vector<std::string>& deviceIds) { onConnectedDevices(deviceIds); },
          [this](const NodeTree& tree) { onData(tree); })) {
  systems_.reserve(configs.size());
  for (const Config& config : configs) {
    systems_.push_back(std::make_unique<System>(wiringDirectory, config, *provider_));
  }
}

Monitor::~Monitor() {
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

void Monitor::onConnectedDevices(const std::vector<std::string>& deviceIds) {
  boost::asio::post(loop_, [this, alive = weakAlive_, deviceIds] {
    if (alive.expired()) return;
    for (const auto& system : systems_) system->updateReachable(deviceIds);
  });
}

void Monitor::onData(const NodeTree& tree) {
  boost::asio::post(loop_, [this, alive = weakAlive_, tree] {
    if (alive.expired()) return;
    for (const auto& system : systems_) system->update(tree);
  });
}

}  // namespace orvane::brevixmon
