// brevix-monitor-server: watches the instruments of the configured systems through their data
// servers and serves their state to browsers. Usage: brevix-monitor-server [options] config(s)

#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/program_options.hpp>

#include "config.hpp"
#include "config_paths.hpp"
#include "foundation/logging.hpp"
#include "foundation/logging_setup.hpp"
#include "host_allow_list.hpp"
#include "monitor_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace po = boost::program_options;
using namespace orvane;

// The options library's error for a value it parsed but the program cannot use, in the library's
// words, and `why` after them. The value is quoted even when empty, where the library would leave
// it out.
po::error invalidValue(const std::string& option, const std::string& value, const std::string& why = {}) {
  return po::error("the argument ('" + value + "') for option '--" + option + "' is invalid" + why);
}

// Runs the server on this thread while a second thread waits for SIGINT or SIGTERM and then
// asks the server to stop. Returns the exit code; an exception leaves only after the signal
// thread has ended.
int serve(brevixmon::MonitorServer& server) {
  boost::asio::io_context signalLoop;
  boost::asio::signal_set signals(signalLoop);
  signals.add(SIGINT);
  signals.add(SIGTERM);
  signals.async_wait([&server](const boost::system::error_code&, int) { server.requestStop(); });
  std::thread signalThread([&signalLoop] { signalLoop.run(); });
  bool listened = false;
  try {
    listened = server.run();
  } catch (...) {
    signalLoop.stop();
    signalThread.join();
    throw;
  }
  // Without a listen socket there is nothing to serve: no signal is waited for.
  if (!listened) signalLoop.stop();
  signalThread.join();
  return listened ? 0 : 1;
}

int runMonitor(int argc, char** argv) {
  const fs::path invocation = argc > 0 ? fs::path(argv[0]) : fs::path();
  const fs::path programDirectory = fs::absolute(invocation).parent_path();

  std::string address = "0.0.0.0";
  int32_t port = 9005;
  std::string resourceDirectory = (programDirectory / "res").string();
  std::string wiringDirectory = (programDirectory / "wiring").string();
  logging::Severity logLevel = logging::status;
  std::vector<std::string> configArguments;
  brevixmon::ServerOptions serverOptions;

  po::options_description visible(80, 40);
  visible.add_options()
      ("help,h", "Produce help message")
      ("addr,a", po::value<std::string>(&address)->default_value(address),
       "The address on which the server should listen")
      ("port,p", po::value<int32_t>(&port)->default_value(port), "The port on which the server should listen")
      ("resdir,r", po::value<std::string>(&resourceDirectory),
       "The resource directory to serve single page application files from (<dir-of-exe>/res by default)")
      ("wiringdir,w", po::value<std::string>(&wiringDirectory),
       "The directory where the wiring files are stored (<dir-of-exe>/wiring by default)")
      ("log-level", po::value<logging::Severity>(&logLevel)->default_value(logLevel),
       "Set the log level (trace:0, debug:1, info:2, status:3, warning:4, error:5, fatal:6)")
      ("allowed-host", po::value<std::vector<std::string>>(&serverOptions.allowedHosts)->composing(),
       "A further host name or address under which browsers may reach the server, on any port (repeatable)")
      ("max-connections", po::value<std::size_t>(&serverOptions.limits.maxConnections)
                              ->default_value(serverOptions.limits.maxConnections),
       "The largest number of open connections, HTTP and websocket together");
  po::options_description hidden;
  hidden.add_options()("config", po::value<std::vector<std::string>>(&configArguments));
  po::options_description all;
  all.add(visible).add(hidden);
  po::positional_options_description positional;
  positional.add("config", -1);

  po::variables_map options;
  po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), options);
  po::notify(options);

  if (options.count("help") != 0) {
    std::cout << "Syntax: " << invocation.stem().string() << " [options] config(s)\n\n"
              << "Specify one or more configurations by passing the paths to\n"
                 "config files and/or directories that contain config files.\n\n"
              << visible;
    return 0;
  }

  setLogLevel(logLevel);
  if (serverOptions.limits.maxConnections == 0) throw invalidValue("max-connections", "0");
  // A further name is checked before anything starts: one that no Host header can match would
  // leave the server refusing every request under it. The refusal says what is wrong with it.
  for (const std::string& host : serverOptions.allowedHosts) {
    const brevixmon::AllowedHostReading reading = brevixmon::readAllowedHost(host);
    if (!reading.host) throw invalidValue("allowed-host", host, ": " + reading.refusal);
  }
  const std::vector<fs::path> files =
      brevixmon::expandConfigPaths(std::vector<fs::path>(configArguments.begin(), configArguments.end()));
  std::vector<brevixmon::Config> configs;
  for (const fs::path& file : files) configs.push_back(brevixmon::loadConfig(file.string()));
  brevixmon::checkDistinctSlugs(configs);
  ORVANE_LOG(status) << "Loaded " << configs.size() << " configuration(s).";

  brevixmon::MonitorServer server(address, port, resourceDirectory, wiringDirectory, configs, std::move(serverOptions));
  return serve(server);
}

}  // namespace

int main(int argc, char** argv) {
  orvane::logging::initLogging("brevix-monitor-server");
  orvane::setThreadName("main");
  try {
    return runMonitor(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
