#pragma once

// One simserver program of a test's installation (an orchestrator, a kernel, or both): started
// with a scenario and options, its reported ports read from the lines it prints, stopped with
// SIGTERM when destroyed, or killed with SIGKILL when a test wants it gone without a goodbye.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "foundation/testing/eventually.hpp"

namespace orvane::test {

class SimServerProgram {
 public:
  // scenarioJson: the scenario to serve, or empty for the built-in one. options: everything
  // else of the command line ("--port", "0", "--capnp-port", "0", ...).
  SimServerProgram(const std::string& scenarioJson, std::vector<std::string> options) {
    std::vector<std::string> args{SIMSERVER_PROGRAM};
    args.insert(args.end(), options.begin(), options.end());
    if (!scenarioJson.empty()) {
      scenarioFile_ = std::filesystem::temp_directory_path() /
                      ("simserver-program-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) +
                       ".json");
      std::ofstream(scenarioFile_) << scenarioJson;
      args.push_back(scenarioFile_.string());
    }
    process_ = std::make_unique<ChildProcess>(args);
    // Up once it reports its port; a program that ended first never will be.
    const auto listening = [this] { return reported("simserver listening on ").has_value(); };
    const auto ended = [this] { return process_->wait(std::chrono::seconds(0)).has_value(); };
    orvane::testing::eventually([&] { return listening() || ended(); }, std::chrono::seconds(20),
                                std::chrono::milliseconds(10));
    if (!listening()) throw std::runtime_error("simserver did not start: " + process_->out() + process_->err());
  }

  ~SimServerProgram() {
    if (process_ && !process_->wait(std::chrono::seconds(0))) {
      process_->signal(SIGTERM);
      process_->wait(std::chrono::seconds(10));
    }
    process_.reset();
    if (!scenarioFile_.empty()) std::filesystem::remove(scenarioFile_);
  }

  SimServerProgram(const SimServerProgram&) = delete;
  SimServerProgram& operator=(const SimServerProgram&) = delete;

  // The binary-message port ("simserver listening on ADDRESS:PORT").
  std::uint16_t port() const { return *reported("simserver listening on "); }
  // The session-protocol kernel's port, or 0 without one.
  std::uint16_t kernelPort() const { return reported("simserver kernel listening on ").value_or(0); }
  // The orchestrator's port, or 0 without one.
  std::uint16_t orchestratorPort() const { return reported("simserver orchestrator listening on ").value_or(0); }

  // Kills the program with SIGKILL and reaps it: its connections end without a close.
  void kill() {
    process_->signal(SIGKILL);
    process_->wait(std::chrono::seconds(10));
  }

  std::string err() const { return process_->err(); }
  ChildProcess& process() { return *process_; }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }

  // The port of the first complete line that starts with `marker`, or nothing.
  std::optional<std::uint16_t> reported(const std::string& marker) const {
    const std::string text = process_->out();
    const auto line = text.find(marker);
    if (line == std::string::npos) return std::nullopt;
    const auto end = text.find('\n', line);
    if (end == std::string::npos) return std::nullopt;
    const std::string address = text.substr(line + marker.size(), end - line - marker.size());
    return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
  }

  std::unique_ptr<ChildProcess> process_;
  std::filesystem::path scenarioFile_;
};

}  // namespace orvane::test
