#pragma once

// A simulated server on a free loopback port, serving on a thread of its own.

#include <string>
#include <thread>

#include "simserver/scenario.hpp"
#include "simserver/sim_server.hpp"

namespace orvane::sim::test {

// Serves `scenario` on a thread of its own while it lives; its end stops the server and joins
// the thread. The thread starts once the server is listening.
class ServerThread {
 public:
  ServerThread(const std::string& scenario, const ServerOptions& options, const std::string& origin = "test scenario")
      : server(parseScenario(scenario, origin), options), thread([this] { server.run(); }) {}
  ~ServerThread() {
    server.stop();
    thread.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  SimServer server;
  std::thread thread;
};

}  // namespace orvane::sim::test
