#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::brevixmon {

class Monitor;
struct Config;

// What the web server grants one client, so that no client can stall or exhaust it.
struct ServerLimits {
  // Open connections, HTTP and websocket together; beyond it new ones are closed at once.
  std::size_t maxConnections = 512;
  // A request's header must have arrived this long after the connection became idle.
  std::chrono::milliseconds headerTimeout{10000};
  // A request's body must have arrived, and an answer must have been taken, within this.
  std::chrono::milliseconds bodyTimeout{30000};
  // After the last answer the client has this long to close its side.
  std::chrono::milliseconds drainTimeout{5000};
  // The websocket opening and closing handshakes. An open websocket has no idle time-out.
  std::chrono::milliseconds handshakeTimeout{30000};
  // Wait after `accept` failed for want of descriptors or memory, before it is tried again.
  std::chrono::milliseconds acceptRetryDelay{100};
};

// Who may open a websocket or change a wiring document, and how much a client may take.
struct ServerOptions {
  // Host names (or addresses) besides the listen address, the loopback names and the
  // machine's own names and addresses that browsers may use to reach the server, as a user
  // writes them: a port after one is allowed and ignored (`readAllowedHost`). A value that is
  // not a host name or address makes the constructor throw std::invalid_argument.
  std::vector<std::string> allowedHosts;
  ServerLimits limits;
};

// The monitor's web face on its own event loop: the web application's files from the resource
// directory, each system's wiring document over HTTP, and the websocket protocol on "/ws". It
// owns the `Monitor`; every handler, and all monitor logic, runs on the thread that calls `run`.
// Only `requestStop` may be called from another thread.
class MonitorServer {
 public:
  // Builds the `Monitor` for `configs` (which starts the data-server threads). An empty `host`
  // listens on every interface. `configs` must outlive the server.
  MonitorServer(std::string host, int32_t port, std::filesystem::path resourceDirectory,
                const std::filesystem::path& wiringDirectory, const std::vector<Config>& configs,
                ServerOptions options = {});
  // Closes what is still open and deletes the `Monitor` if `stop` has not.
  ~MonitorServer();

  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  // Opens the listen socket; logs "Listening on <host>:<port>." or, at error severity, "Failed
  // to listen on <host>:<port>." and returns false. With port 0 the line names the port the
  // system chose. Called by `run` unless called before.
  bool listen();

  // The port listened on; 0 before `listen` and after a failed one.
  uint16_t port() const;

  // Listens (unless done) and runs the event loop on the calling thread until nothing is left
  // on it: no listen socket, no websocket, no HTTP connection. False at once, without running
  // the loop, when listening failed. An exception from a handler propagates.
  bool run();

  // Any thread: queues `stop` on the event loop.
  void requestStop();

  // Closes every websocket with code 1001, logs "Stop listening.", closes the listen socket and
  // the idle HTTP connections and deletes the `Monitor`. Event-loop thread only; acts once.
  void stop();

  // The monitor, or null after `stop`. Event-loop thread only.
  Monitor* monitor() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::brevixmon
