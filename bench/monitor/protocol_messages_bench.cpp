// The websocket messages the main thread writes: the snapshot a client gets when it subscribes
// to a system of ten KORAX8, and the push of one device whose every property changed. Both run
// on the event loop between data-server cycles of one second, so they must stay far below 1 ms.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "data_provider.hpp"
#include "nodes/vq_data.hpp"
#include "protocol_messages.hpp"
#include "system.hpp"

namespace {

using namespace orvane;
using namespace orvane::brevixmon;

// A system of ten KORAX8 (dev1000 to dev1009) whose every property holds a value.
struct TenKorax8 {
  TenKorax8() : provider(nullptr, nullptr) {
    config.slug = "bench";
    config.racks.emplace_back();
    for (int i = 0; i < 10; ++i) config.racks[0].push_back({2, 19, DeviceTypeCode::KORAX8, "dev" + std::to_string(1000 + i)});
    system = std::make_unique<System>("/nonexistent", config, provider);
    NodeTree tree;
    for (const auto& device : system->devices()) {
      for (const auto& path : device->state().pathsToSubscribe()) {
        std::shared_ptr<VqNode> node;
        if (path.ends_with("/errors")) {
          node = std::make_shared<vqData<CoreString>>(true, CoreString(1, R"({"messages":[]})"));
        } else {
          node = std::make_shared<vqData<CoreInteger>>(true, CoreInteger(1, 1));
        }
        node->setName(path);
        tree.emplace(path, std::move(node));
      }
    }
    system->update(tree);
  }

  Config config;
  DataProvider provider;
  std::unique_ptr<System> system;
};

void BM_SnapshotMessageTenKorax8(benchmark::State& state) {
  TenKorax8 lab;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string message = snapshotMessage(std::nullopt, "bench", *lab.system);
    bytes = message.size();
    benchmark::DoNotOptimize(message.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotMessageTenKorax8);

void BM_DevicePushOneKorax8(benchmark::State& state) {
  TenKorax8 lab;
  const Device& device = *lab.system->devices().front();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string message = deviceMessage("bench", device);
    bytes = message.size();
    benchmark::DoNotOptimize(message.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevicePushOneKorax8);

}  // namespace
