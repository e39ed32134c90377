// A save of one instrument's settings by the "deviceSettings" module, against the simulated
// server program on the impedance scenario, compared with the session's own fetch of the same
// settings nodes (getNodes), in the same process. A save replaces its file durably (two
// fsyncs: the file and its folder), so on a disk whose fsync takes milliseconds the file
// system, not the module, sets the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../ratio_reporter.hpp"
#include "device/node_path.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "nodes/vq_node.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr const char* kDevice = "dev3001";

std::string scenario() {
  std::ifstream in(fs::path(SIMSERVER_SCENARIO_DIR) / "impedance.json");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server, a session for the module and one for the plain fetch, made once.
struct Bench {
  Bench() : server(scenario()), moduleSession("127.0.0.1", server.port(), VQ_API_LEVEL6),
            plainSession("127.0.0.1", server.port(), VQ_API_LEVEL6) {
    moduleSession.connect();
    plainSession.connect();
    folder = fs::temp_directory_path() / ("bench-device-settings-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    module = createModule(MODULE_TYPE_DEVICE_SETTINGS, carrier, moduleSession, folder.string(), "");
    module->set("deviceSettings/path", folder.string());
    module->set("deviceSettings/device", std::string(kDevice));
    module->set("deviceSettings/command", std::string("save"));
    nodes = plainSession.getNodes(NodePaths(std::string("/") + kDevice), 8).size();
  }
  ~Bench() {
    module->stop();
    fs::remove_all(folder);
  }
  test::SimServerProcess server;
  ClientSession moduleSession;
  ClientSession plainSession;
  threading::ExceptionCarrier carrier{8};
  fs::path folder;
  std::shared_ptr<CoreModule> module;
  std::size_t nodes = 0;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_DeviceSettingsSave(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.module->execute();
    while (b.module->getInt("deviceSettings/finished") != 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (!b.module->getString("deviceSettings/errortext").empty()) state.SkipWithError("save failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.nodes));
}
BENCHMARK(BM_DeviceSettingsSave)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_GetNodes(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto nodes = b.plainSession.getNodes(NodePaths(std::string("/") + kDevice), 8);
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.nodes));
}
BENCHMARK(BM_GetNodes)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio =
          reporter.ratio("BM_DeviceSettingsSave/iterations:50/real_time", "BM_GetNodes/iterations:50/real_time")) {
    std::cout << "Settings nodes per second, module save / session getNodes: " << *ratio << " (target >= 0.8)\n";
  }
  benchmark::Shutdown();
  return 0;
}
