#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simserver/scenario.hpp"

namespace orvane::sim {

class Simulation;

// Where and how the server listens.
struct ServerOptions {
  // Address to listen on. The protocol has no authentication, so the loopback address is the
  // default; another address exposes every simulated node to the network.
  std::string bind = "127.0.0.1";
  // 0 picks a free port; port() tells which.
  std::uint16_t port = 0;
  // How often generators advance and streams push their samples.
  std::chrono::milliseconds tick{10};
  // Bytes queued for one client that does not read; beyond it the client is dropped.
  std::size_t maxPendingBytes = std::size_t{64} << 20;
  // Time a client has from connecting to the end of its protocol line; a client still in
  // the hello after it is dropped, so a stalled peer never holds a connection for good.
  std::chrono::milliseconds helloTimeout{10000};
  // Connections served at once, hello included; a client beyond it is refused (closed at
  // once, with a log line) instead of running the process out of descriptors.
  std::size_t maxConnections = 256;
  // UDP ports on `bind` where discovery requests are answered; none by default. 0 picks a
  // free port; discoveryPorts() tells which.
  std::vector<std::uint16_t> discoveryPorts;
  // How long a multi-device synchronisation group stays locked after its holder's last
  // keep-alive.
  std::chrono::milliseconds groupTimeout{10000};
};

// The simulated data server on TCP: accepts any number of clients, runs the server side of
// the hello with each, answers their requests from one shared simulation and pushes value
// changes to subscribers.
//
// What a caller must know: the constructor binds and listens (and throws when it cannot);
// run serves on the calling thread until stop, which any thread may call. A client whose
// stream is malformed, that is refused or too slow in the hello, that stops reading, or whose
// request fails in an unforeseen way is disconnected alone; the others keep being served.
class SimServer {
 public:
  SimServer(const Scenario& scenario, const ServerOptions& options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // The port the server listens on.
  std::uint16_t port() const noexcept;
  // The address the server listens on, as text.
  std::string address() const;
  // The UDP ports that answer discovery requests, in the order of the options.
  std::vector<std::uint16_t> discoveryPorts() const;

  // Serves until stop is called.
  void run();
  // Runs `work` on the serving thread, the one thread that touches the simulation. Thread-safe;
  // work posted after stop may never run (and is then destroyed unrun).
  void post(std::function<void(Simulation&)> work);
  // Closes the listener and every connection and makes run return. Thread-safe.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sim
