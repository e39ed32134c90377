#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.hpp"
#include "data_provider.hpp"
#include "node_tree.hpp"
#include "system.hpp"

namespace boost::asio {
class io_context;
}

namespace orvane::brevixmon {

// The core of the monitor: one `System` per configuration and the `DataProvider` that watches
// their instruments. It carries the data servers' reports, which arrive on their worker threads,
// over to the main thread: each report is copied and queued for the main event loop, where it
// updates every device of every system, in the order the reports arrived. Each device is
// updated in a handler of its own, so the websocket writes of one device's push go out before
// the next device is looked at, rather than after a whole report. A caller must know:
// everything but the two report operations runs on the thread that runs `loop`; reports still
// queued when the monitor is destroyed are dropped unrun.
class Monitor {
 public:
  // Builds the provider and then one system per configuration, in order. `configs` must outlive
  // the monitor; `loop` must outlive every report handed to it.
  Monitor(boost::asio::io_context& loop, const std::filesystem::path& wiringDirectory,
          const std::vector<Config>& configs);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  // Systems first, then the provider with its data servers.
  ~Monitor();

  // The first system whose slug equals `slug` byte for byte, or null.
  System* findSystem(std::string_view slug) const;

  const std::vector<Config>& configs() const { return configs_; }
  const std::vector<std::unique_ptr<System>>& systems() const { return systems_; }
  DataProvider& provider() { return *provider_; }

  // The merged list of connected devices from a data-server worker: every device of every
  // system updates its reachability on the loop. Callable from any thread.
  void onConnectedDevices(const std::vector<std::string>& devids);

  // A poll result from a data-server worker: every device of every system is updated with it on
  // the loop. Callable from any thread.
  void onData(const NodeTree& tree);

 private:
  // Alive as long as the monitor; queued reports hold it weakly and do nothing once it is gone.
  struct Liveness {};

  // A report waiting on the loop, with the next device it goes to.
  struct Report {
    std::variant<NodeTree, std::vector<std::string>> content;  // data, or the connected devices
    std::size_t system = 0;
    std::size_t device = 0;
  };

  // Queues `report` on the loop and starts the updates unless they are running already.
  void enqueue(Report report);
  // Hands the oldest report to its next device; posts itself again while reports wait.
  void updateNextDevice();

  boost::asio::io_context& loop_;
  const std::vector<Config>& configs_;
  std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
  // Set once before any worker runs, then only read (the workers copy it, never `alive_`).
  const std::weak_ptr<Liveness> aliveWatch_ = alive_;
  std::unique_ptr<DataProvider> provider_;
  std::vector<std::unique_ptr<System>> systems_;
  // Loop thread only.
  std::deque<Report> reports_;
  bool updating_ = false;
};

}  // namespace orvane::brevixmon
