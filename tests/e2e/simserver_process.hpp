#pragma once

// Runs the simserver program for a test: starts it on a free port (or a given one, to restart a
// server where its clients expect it), reads the port it reports ("simserver listening on
// ADDRESS:PORT") and stops it with SIGTERM when destroyed. A test program that ends without
// destroying it (an abort, a kill) takes the server with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/tied_child.hpp"

namespace orvane::test {

class SimServerProcess {
 public:
  // scenarioJson: the scenario to serve, or empty for the built-in one. port: 0 for a free one.
  // extraArgs: further options, such as "--capnp-port 0".
  explicit SimServerProcess(const std::string& scenarioJson = {}, std::uint16_t port = 0,
                            const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {SIMSERVER_PROGRAM, "--port", std::to_string(port)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!scenarioJson.empty()) {
      scenarioFile_ = std::filesystem::temp_directory_path() /
                      ("simserver-scenario-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter()++) + ".json");
      std::ofstream(scenarioFile_) << scenarioJson;
      args.push_back(scenarioFile_.string());
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    output_ = pipeFds[0];
    orvane::testing::ChildStreams streams;
    streams.output = pipeFds[1];
    try {
      pid_ = orvane::testing::spawnTiedChild(args, streams);
      ::close(pipeFds[1]);
    } catch (...) {
      ::close(pipeFds[1]);
      release();
      throw;
    }
    try {
      port_ = readPort();
    } catch (...) {
      // No destructor runs for a half-made object: a server left running would hold the test's
      // output open and keep its runner waiting long after the test has ended.
      release();
      throw;
    }
  }

  ~SimServerProcess() { release(); }

  SimServerProcess(const SimServerProcess&) = delete;
  SimServerProcess& operator=(const SimServerProcess&) = delete;

  // Ends the server at once with SIGKILL, as a crash would, and reaps it. Callable from any
  // one thread; the destructor then has nothing left to stop.
  void crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::uint16_t port() const { return port_; }
  // The server's process id; -1 once it has been stopped.
  pid_t pid() const { return pid_; }
  // The port of the session-protocol kernel ("simserver kernel listening on ADDRESS:PORT",
  // printed before the listening line), or 0 when the server reported none.
  std::uint16_t kernelPort() const {
    const std::string marker = "simserver kernel listening on ";
    const auto line = output_text_.find(marker);
    if (line == std::string::npos) return 0;
    const auto end = output_text_.find('\n', line);
    const std::string address = output_text_.substr(line + marker.size(), end - line - marker.size());
    return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
  }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }

  // Stops the server (SIGTERM, then reaps it) and removes what it was given.
  void release() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (!scenarioFile_.empty()) std::filesystem::remove(scenarioFile_);
  }

  // Reads stdout up to the line that reports the port; gives up after thirty seconds (a
  // sanitizer build on a loaded machine can take more than ten to load a large scenario).
  std::uint16_t readPort() {
    const std::string marker = "simserver listening on ";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const auto line = text.find(marker);
      if (line != std::string::npos) {
        const auto end = text.find('\n', line);
        if (end != std::string::npos) {
          output_text_ = text;
          const std::string address = text.substr(line + marker.size(), end - line - marker.size());
          return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("simserver did not report its port: " + text);
      }
      char buffer[256];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("simserver ended before reporting its port: " + text);
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path scenarioFile_;
  std::string output_text_;  // stdout up to the listening line
};

}  // namespace orvane::test
