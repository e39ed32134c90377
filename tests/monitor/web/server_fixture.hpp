#pragma once

// A MonitorServer on 127.0.0.1 and a free port, run on its own thread, with a resource
// directory, a wiring directory and two systems: "lab1" (a KORAX4 dev1234 and a HOLVA dev9000 in
// two racks, plus an empty slot) and "empty" (a slot without an instrument). Nothing listens at
// the systems' data-server address, so their devices stay unreachable until a test hands the
// monitor a device list or a poll result.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "monitor.hpp"
#include "monitor_server.hpp"
#include "web_client.hpp"

namespace orvane::brevixmon::testing {

inline RackSlot slot(double height, double width, std::optional<DeviceTypeCode> type = std::nullopt,
                     std::optional<std::string> devid = std::nullopt) {
  return RackSlot{height, width, type, std::move(devid)};
}

inline std::vector<Config> labConfigs() {
  Config lab{"127.0.0.1", 1, "lab1", {}};
  lab.racks = {{slot(1, 2, DeviceTypeCode::KORAX4, "dev1234"), slot(1, 2)},
               {slot(2.5, 1, DeviceTypeCode::HOLVA, "dev9000")}};
  Config empty{"127.0.0.1", 1, "empty", {{slot(1, 1)}}};
  return {lab, empty};
}

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() {
    std::filesystem::create_directories(resources());
    std::filesystem::create_directories(wiring());
    writeFile(resources() / "index.html", "<!doctype html><title>monitor</title>");
  }

  ~ServerFixture() override { stopServer(); }

  // Starts the server; `wiringDirectory` replaces the fixture's one when given.
  void startServer(std::optional<std::filesystem::path> wiringDirectory = std::nullopt) {
    server_ = std::make_unique<MonitorServer>("127.0.0.1", 0, resources(), wiringDirectory.value_or(wiring()),
                                              configs_, options_);
    monitor_ = server_->monitor();
    ASSERT_TRUE(server_->listen());
    port_ = server_->port();
    thread_ = std::thread([this] {
      try {
        server_->run();
      } catch (const std::exception& e) {
        runFailure_ = e.what();
      }
    });
  }

  void stopServer() {
    if (!server_) return;
    server_->requestStop();
    thread_.join();
    server_.reset();
  }

  static void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }

  std::filesystem::path resources() const { return folder_.path() / "res"; }
  std::filesystem::path wiring() const { return folder_.path() / "wiring"; }
  uint16_t port() const { return port_; }
  // The server's monitor; its hand-offs may be called from the test thread.
  Monitor& monitor() const { return *monitor_; }

  // Declared first, so that it is removed after the server has stopped.
  ::orvane::testing::TempDirectory folder_{"monitor-web"};
  std::vector<Config> configs_ = labConfigs();
  // Given to the server by `startServer`.
  ServerOptions options_;
  // What an exception that left `run` said; written by the server thread before it ends.
  std::string runFailure_;
  std::unique_ptr<MonitorServer> server_;
  Monitor* monitor_ = nullptr;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::brevixmon::testing
