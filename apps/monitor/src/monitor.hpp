#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node_tree.hpp"

namespace boost::asio {
class io_context;
}

namespace orvane::brevixmon {

class DataProvider;
class System;
struct Config;

// The core of the monitor: one `System` per configuration and the `DataProvider` that watches
// their instruments. Data-server threads report through `onConnectedDevices` and `onData`; both
// only queue the work on the main event loop, where every device, system and websocket lives.
// Work queued before the monitor is destroyed is discarded, never run against the dead object.
class Monitor {
 public:
  // Builds the systems of `configs` in order (which starts the data-server threads). `loop` is
  // the main thread's event loop; `loop` and `configs` must outlive the monitor.
  Monitor(boost::asio::io_context& loop, const std::filesystem::path& wiringDirectory,
          const std::vector<Config>& configs);
  // Discards the work still queued, then destroys the systems and the provider (which stops and
  // joins the data-server threads). Main thread only.
  ~Monitor();

  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The first system whose slug equals `slug` byte for byte, or null.
  System* findSystem(std::string_view slug) const;

  const std::vector<Config>& configurations() const { return configs_; }
  const std::vector<std::unique_ptr<System>>& systems() const { return systems_; }

  // Any thread: queues a reachability update of every device of every system with the complete
  // list of device ids now connected at their data servers.
  void onConnectedDevices(const std::vector<std::string>& deviceIds);

  // Any thread: queues the update of every device of every system with one poll result. The
  // nodes are shared with the caller, who must not change them afterwards.
  void onData(const NodeTree& tree);

 private:
  // Alive while the monitor is; queued work holds it weakly and does nothing once it is gone.
  struct Token {};

  boost::asio::io_context& loop_;
  const std::vector<Config>& configs_;
  std::shared_ptr<Token> alive_;
  const std::weak_ptr<Token> weakAlive_;
  std::unique_ptr<DataProvider> provider_;
  std::vector<std::unique_ptr<System>> systems_;
};

}  // namespace orvane::brevixmon
