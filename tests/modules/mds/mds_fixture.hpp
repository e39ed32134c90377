#pragma once

// A simulated data server with synchronisation models, sessions on it and the modules that
// drive them, for the module's end-to-end tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/testing/eventually.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/mds/multi_device_sync_module.hpp"
#include "session/client_session.hpp"
#include "simserver_fixture.hpp"
#include "simserver_program.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {

// One device declaration with a synchronisation model. `mds` holds the model's keys.
inline std::string mdsDevice(const std::string& id, const std::string& type, const nlohmann::json& mds,
                             const nlohmann::json& nodes = nlohmann::json::object(), std::uint64_t clockOffset = 0,
                             double clockbase = 60e6) {
  nlohmann::json device = {{"id", id}, {"type", type}, {"profile", false}, {"mds", mds},
                           {"nodes", nodes}, {"clockoffset", clockOffset}, {"clockbase", clockbase}};
  return device.dump();
}

inline std::string scenarioOf(const std::vector<std::string>& devices) {
  std::string text = R"({"devices": [)";
  for (std::size_t i = 0; i < devices.size(); ++i) text += (i == 0 ? "" : ",") + devices[i];
  return text + "]}";
}

// A ring of KORAX devices dev1 -> dev2 -> ... -> devN -> dev1, measuring 10, 20, 30, ...
inline std::vector<std::string> koraxRing(int count, std::uint32_t readyDelay = 0) {
  std::vector<std::string> devices;
  for (int i = 1; i <= count; ++i) {
    const std::string next = "dev" + std::to_string(i == count ? 1 : i + 1);
    devices.push_back(mdsDevice("dev" + std::to_string(i), "KORAX8",
                                {{"next", next}, {"readydelay", readyDelay}, {"measure", 10 * i}}));
  }
  return devices;
}

// Looks every 20 ms until `condition` holds or `limit` passes: some conditions ask the server,
// and the tests check how often it was asked.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return orvane::testing::eventually(condition, limit, std::chrono::milliseconds(20));
}

class MdsAgainstSimServer : public ::testing::Test {
 protected:
  // One session with its module.
  struct Client {
    std::unique_ptr<ClientSession> session;
    std::shared_ptr<MultiDeviceSyncModule> module;
  };

  ~MdsAgainstSimServer() override {
    for (Client& c : clients_) {
      if (c.module) c.module->stop();
      c.module.reset();
    }
  }

  // Starts the server on `scenario` with a group keep-alive time-out of a few keep-alive periods.
  void serve(const std::string& scenario, int groupTimeoutMs = 3000) {
    server_ = std::make_unique<SimServerProgram>(
        scenario, std::vector<std::string>{"--port", "0", "--group-timeout", std::to_string(groupTimeoutMs)});
    control_ = std::make_unique<ClientSession>("127.0.0.1", server_->port(), VQ_API_LEVEL6);
    control_->connect();
  }

  // A new session on the server and a started module on it.
  MultiDeviceSyncModule& addModule() {
    Client c;
    c.session = std::make_unique<ClientSession>("127.0.0.1", server_->port(), VQ_API_LEVEL6);
    c.session->connect();
    c.module = std::make_shared<MultiDeviceSyncModule>(carrier_, *c.session, directory_.path().string(), "");
    c.module->start();
    clients_.push_back(std::move(c));
    return *clients_.back().module;
  }

  // Sets group, devices and start and executes the module.
  static void begin(MultiDeviceSyncModule& module, std::int64_t group, const std::string& devices) {
    module.set("group", group);
    module.set("devices", devices);
    module.set("start", std::int64_t{1});
    module.execute();
  }

  static bool reaches(MultiDeviceSyncModule& module, std::int64_t status, std::chrono::milliseconds limit) {
    return eventually([&] { return module.getInt("status") == status; }, limit);
  }

  ClientSession& control() { return *control_; }
  std::int64_t node(const std::string& path) { return control_->getInt(path); }
  // The sets and syncs the server recorded since the last reset.
  nlohmann::json sets() { return recordedSets(*control_); }
  // Requests of `kind` on `path` since the last reset.
  int count(const std::string& path, const std::string& kind) { return recordedRequests(*control_, path, kind); }
  void resetRecord() { control_->setInt("/sim/requests/reset", 1); }

  TempDirectory directory_;
  threading::ExceptionCarrier carrier_{8};
  std::unique_ptr<SimServerProgram> server_;
  std::unique_ptr<ClientSession> control_;
  // Destroyed (modules stopped) before the sessions they use.
  std::vector<Client> clients_;
};

}  // namespace orvane::test
