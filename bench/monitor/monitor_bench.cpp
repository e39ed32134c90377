// The monitor's work on the main thread per data-server cycle (one second): applying one poll
// result to every device, and reading out what a system snapshot sends. Both must stay far below
// 1% of the cycle, that is far below 10 ms per iteration.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "data_provider.hpp"
#include "nodes/vq_data.hpp"
#include "system.hpp"

namespace {

using namespace orvane;
using namespace orvane::brevixmon;

constexpr std::array kTypes = {DeviceTypeCode::KORAX4, DeviceTypeCode::KORAX8, DeviceTypeCode::HOLVA,
                               DeviceTypeCode::TRVQA2, DeviceTypeCode::TRVQA4, DeviceTypeCode::TRVSG4,
                               DeviceTypeCode::TRVSG8, DeviceTypeCode::VOVAV,  DeviceTypeCode::ZIVID};

// One system of `count` instruments of the given types in turn, ids dev1000 upwards.
struct Setup {
  Setup(int count, const std::vector<DeviceTypeCode>& types) : provider(nullptr, nullptr) {
    config.slug = "bench";
    config.racks.emplace_back();
    for (int i = 0; i < count; ++i) {
      config.racks[0].push_back({1, 19, types[i % types.size()], "dev" + std::to_string(1000 + i)});
    }
    system = std::make_unique<System>("/nonexistent", config, provider);
  }

  // A poll result holding every subscribed path of every device, the values depending on
  // `phase`, so that two phases differ in every property.
  NodeTree tree(int phase) const {
    NodeTree result;
    for (const auto& device : system->devices()) {
      for (const auto& path : device->state().pathsToSubscribe()) {
        std::shared_ptr<VqNode> node;
        if (path.ends_with("/errors")) {
          node = std::make_shared<vqData<CoreString>>(
              true, CoreString(1, phase ? R"({"messages":[{"severity":1}]})" : R"({"messages":[]})"));
        } else {
          node = std::make_shared<vqData<CoreInteger>>(true, CoreInteger(1, phase));
        }
        node->setName(path);
        result.emplace(path, std::move(node));
      }
    }
    return result;
  }

  Config config;
  DataProvider provider;
  std::unique_ptr<System> system;
};

void BM_DataUpdate50MixedDevices(benchmark::State& state) {
  Setup setup(50, {kTypes.begin(), kTypes.end()});
  const std::array trees = {setup.tree(0), setup.tree(1)};
  int phase = 0;
  for (auto _ : state) {
    setup.system->update(trees[phase]);
    phase ^= 1;
  }
  state.counters["nodes"] = static_cast<double>(trees[0].size());
}
BENCHMARK(BM_DataUpdate50MixedDevices);

void BM_SnapshotStateTenKorax8(benchmark::State& state) {
  Setup setup(10, {DeviceTypeCode::KORAX8});
  setup.system->update(setup.tree(1));
  for (auto _ : state) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::object();
    for (const auto& device : setup.system->devices()) {
      nlohmann::ordered_json properties = nlohmann::ordered_json::object();
      for (const auto& property : device->visibleProperties()) {
        properties[property.relPath()] = nodeValueToJson(property.value());
      }
      devices[device->id()] = std::move(properties);
    }
    benchmark::DoNotOptimize(devices);
  }
}
BENCHMARK(BM_SnapshotStateTenKorax8);

}  // namespace
