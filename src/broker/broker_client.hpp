#pragma once

// The broker client as the rest of the library makes it: no Cap'n Proto or kj header here.

#include <memory>
#include <string>
#include <vector>

#include "async/executor_option.hpp"
#include "connection/client_connection.hpp"

namespace kj {
class Network;
class Timer;
}  // namespace kj

namespace orvane {

class AsyncClientConnection;

// The environment variable that lists further hosts (separated by ",") on which an
// orchestrator may name kernels; its own host is always allowed.
inline constexpr const char* kBrokerKernelHostsVariable = "ORVANE_BROKER_KERNEL_HOSTS";

struct BrokerClientOptions {
  // Hosts besides the orchestrator's own on which kernels may be reached.
  std::vector<std::string> allowedKernelHosts;

  // The options that the environment gives (`kBrokerKernelHostsVariable`).
  static BrokerClientOptions fromEnvironment();
};

// An unconnected asynchronous broker connection on the event loop that owns `network` and
// `timer`, with the options of the environment. Fits the factories' connection makers.
std::unique_ptr<AsyncClientConnection> makeBrokerClientConnection(kj::Network& network, kj::Timer& timer);
std::unique_ptr<AsyncClientConnection> makeBrokerClientConnection(kj::Network& network, kj::Timer& timer,
                                                                  BrokerClientOptions options);

// The blocking broker connection of the client API: a broker connection on the executor's
// thread behind a blocking adapter with a 20000 ms time-out per call. Not connected.
std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const kj_asio::ExecutorOption& option);

}  // namespace orvane
