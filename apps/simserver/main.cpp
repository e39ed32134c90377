// simserver: a simulated data server speaking the binary-message protocol, for demos and
// end-to-end tests, with the Cap'n Proto session protocol and an orchestrator beside it on
// request. Usage:
// simserver --port P [--bind ADDRESS] [--capnp-port P [--orchestrator-port P [--kernel-uid UUID] [--kernel DECLARATION]...]] [--discovery-port P]... [--group-timeout MS] [scenario.json]

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "foundation/logging.hpp"
#include "foundation/logging_setup.hpp"
#include "simserver/kernel_server.hpp"
#include "simserver/orchestrator_options.hpp"
#include "simserver/orchestrator_server.hpp"
#include "simserver/scenario.hpp"
#include "simserver/sim_server.hpp"

namespace po = boost::program_options;
using orvane::sim::OrchestratorSettings;

namespace {

constexpr const char* kUsage =
    "Usage: simserver --port P [--bind ADDRESS] [--capnp-port P [--orchestrator-port P [--kernel-uid UUID] "
    "[--kernel DECLARATION]...]] [--discovery-port P]... [--group-timeout MS] [scenario.json]\n";

po::options_description visibleOptions() {
  po::options_description visible("Options");
  visible.add_options()
      ("help", "show this text")
      ("port", po::value<unsigned>()->required(), "TCP port to listen on; 0 picks a free port")
      ("bind", po::value<std::string>()->default_value("127.0.0.1"), "address to listen on")
      ("discovery-port", po::value<std::vector<unsigned>>()->composing(),
       "UDP port on the bind address that answers discovery requests (repeatable); 0 picks a free port")
      ("capnp-port", po::value<unsigned>(),
       "TCP port on the bind address that serves the Cap'n Proto session protocol; 0 picks a free port")
      ("orchestrator-port", po::value<unsigned>(),
       "TCP port on the bind address that serves the orchestrator (needs --capnp-port); 0 picks a free port")
      ("kernel-uid", po::value<std::string>(),
       "UUID the orchestrator gives its own kernel; random when absent")
      ("kernel", po::value<std::vector<std::string>>()->composing(),
       "another kernel the orchestrator names for devices (repeatable): "
       "'host=H port=P uid=UUID protocol=capnp|binmsg devices=devN,devM'")
      ("group-timeout", po::value<unsigned>()->default_value(10000),
       "milliseconds a synchronisation group stays locked after its holder's last keep-alive")
      ("log-level", po::value<int>()->default_value(2), "lowest severity logged (0 trace .. 6 fatal)");
  return visible;
}

// The checks the options' types cannot make, and the orchestrator's settings from its options.
// Throws what is wrong.
std::optional<OrchestratorSettings> checkArguments(const po::variables_map& args) {
  if (args["port"].as<unsigned>() > 65535) throw po::error("--port must be 0 to 65535");
  if (args.count("capnp-port") != 0 && args["capnp-port"].as<unsigned>() > 65535) {
    throw po::error("--capnp-port must be 0 to 65535");
  }
  if (args.count("discovery-port") != 0) {
    for (const unsigned port : args["discovery-port"].as<std::vector<unsigned>>()) {
      if (port > 65535) throw po::error("--discovery-port must be 0 to 65535");
    }
  }
  orvane::sim::OrchestratorArguments orchestratorArgs;
  if (args.count("orchestrator-port") != 0) orchestratorArgs.port = args["orchestrator-port"].as<unsigned>();
  if (args.count("kernel-uid") != 0) orchestratorArgs.kernelUid = args["kernel-uid"].as<std::string>();
  if (args.count("kernel") != 0) orchestratorArgs.kernels = args["kernel"].as<std::vector<std::string>>();
  orchestratorArgs.kernelServed = args.count("capnp-port") != 0;
  return orvane::sim::orchestratorSettings(orchestratorArgs);
}

orvane::sim::ServerOptions serverOptions(const po::variables_map& args) {
  orvane::sim::ServerOptions options;
  options.bind = args["bind"].as<std::string>();
  options.port = static_cast<std::uint16_t>(args["port"].as<unsigned>());
  options.groupTimeout = std::chrono::milliseconds(args["group-timeout"].as<unsigned>());
  if (args.count("discovery-port") != 0) {
    for (const unsigned port : args["discovery-port"].as<std::vector<unsigned>>()) {
      options.discoveryPorts.push_back(static_cast<std::uint16_t>(port));
    }
  }
  return options;
}

// Serves the scenario, with the kernel and the orchestrator where the arguments ask for them,
// until one of `stopSignals` arrives. Throws what fails to start.
void serve(const orvane::sim::Scenario& scenario, const orvane::sim::ServerOptions& options,
           const po::variables_map& args, const std::optional<OrchestratorSettings>& orchestrator,
           const sigset_t& stopSignals) {
  orvane::sim::SimServer server(scenario, options);
  for (const std::uint16_t port : server.discoveryPorts()) {
    std::cout << "simserver answers discovery on " << server.address() << ":" << port << "\n";
  }
  const orvane::sim::SimulationPost post = [&server](std::function<void(orvane::sim::Simulation&)> work) {
    server.post(std::move(work));
  };
  // The kernel and the orchestrator go before the server on teardown: their posts need the
  // serving thread.
  std::unique_ptr<orvane::sim::KernelServer> kernel;
  std::unique_ptr<orvane::sim::OrchestratorServer> orchestratorServer;
  if (args.count("capnp-port") != 0) {
    kernel = std::make_unique<orvane::sim::KernelServer>(
        post, options.bind, static_cast<std::uint16_t>(args["capnp-port"].as<unsigned>()));
    std::cout << "simserver kernel listening on " << server.address() << ":" << kernel->port() << "\n";
  }
  if (orchestrator) {
    orchestratorServer = orvane::sim::startOrchestrator(*orchestrator, post, server.address(), kernel->port());
    std::cout << "simserver orchestrator listening on " << server.address() << ":" << orchestratorServer->port()
              << "\n";
  }
  std::cout << "simserver listening on " << server.address() << ":" << server.port() << std::endl;
  ORVANE_LOG(status) << "Serving " << scenario.devices.size() << " devices as revision " << scenario.revision
                     << " on " << server.address() << ":" << server.port() << ".";
  std::thread serving([&server] { server.run(); });
  int received = 0;
  sigwait(&stopSignals, &received);
  ORVANE_LOG(status) << "Stopping on signal " << received << ".";
  orchestratorServer.reset();
  kernel.reset();
  server.stop();
  serving.join();
}

}  // namespace

int main(int argc, char** argv) {
  const po::options_description visible = visibleOptions();
  po::options_description all;
  all.add(visible).add_options()("scenario", po::value<std::string>(), "scenario file");
  po::positional_options_description positional;
  positional.add("scenario", 1);

  po::variables_map args;
  std::optional<OrchestratorSettings> orchestrator;
  try {
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), args);
    if (args.count("help") != 0) {
      std::cout << kUsage << visible;
      return 0;
    }
    po::notify(args);
    orchestrator = checkArguments(args);
  } catch (const std::exception& e) {
    std::cerr << "simserver: " << e.what() << "\n" << kUsage;
    return 2;
  }

  orvane::logging::startLogging("simserver", "", false);
  orvane::logging::setLogLevel(static_cast<orvane::logging::Severity>(args["log-level"].as<int>()));

  orvane::sim::Scenario scenario;
  try {
    scenario = args.count("scenario") != 0 ? orvane::sim::loadScenario(args["scenario"].as<std::string>())
                                           : orvane::sim::defaultScenario();
  } catch (const orvane::sim::ScenarioError& e) {
    std::cerr << "simserver: " << e.what() << "\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken by sigwait on this thread only; the server's thread never
  // sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    serve(scenario, serverOptions(args), args, orchestrator, stopSignals);
  } catch (const std::exception& e) {
    std::cerr << "simserver: " << e.what() << "\n";
    return 1;
  }
  orvane::logging::stopLogging();
  return 0;
}
