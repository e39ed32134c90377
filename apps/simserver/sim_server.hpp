#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "simserver/scenario.hpp"

namespace orvane::sim {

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
};

// The simulated data server on TCP: accepts any number of clients, runs the server side of
// the hello with each, answers their requests from one shared simulation and pushes value
// changes to subscribers.
//
// What a caller must know: the constructor binds and listens (and throws when it cannot);
// run serves on the calling thread until stop, which any thread may call. A client whose
// stream is malformed, or that is refused in the hello, is disconnected alone.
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

  // Serves until stop is called.
  void run();
  // Closes the listener and every connection and makes run return. Thread-safe.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sim
