#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "device/builtin_node_props.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"

namespace {

orvane::NodeProps& instrumentProps() {
  static orvane::NodeProps props(std::make_shared<orvane::GenericNodePropsContext>(
      std::string(orvane::kInstrumentNodePropsFile), orvane::instrumentNodePropsDocument()));
  return props;
}

// What the session asks when it writes a vector: answered from the cache.
void BM_NodePropsCachedHasAttribute(benchmark::State& state) {
  auto& props = instrumentProps();
  const std::string path = "/dev12000/qachannels/0/generator/waveforms/3/wave";
  for (auto _ : state) benchmark::DoNotOptimize(props.hasAttribute(path, "preprocessor"));
}
BENCHMARK(BM_NodePropsCachedHasAttribute);

void BM_NodePropsCachedGetAttribute(benchmark::State& state) {
  auto& props = instrumentProps();
  const std::string path = "/dev1234/demods/0/sample";
  for (auto _ : state) benchmark::DoNotOptimize(props.getAttribute(path, "desc"));
}
BENCHMARK(BM_NodePropsCachedGetAttribute);

void BM_NodePropsCachedAttributeForDevice(benchmark::State& state) {
  auto& props = instrumentProps();
  const std::string path = "/dev1234/sigouts/0/range";
  for (auto _ : state) benchmark::DoNotOptimize(props.getAttributeForDevice(path, "unit", "DAREV"));
}
BENCHMARK(BM_NodePropsCachedAttributeForDevice);

// A path seen for the first time: rule matching and building the answer.
void BM_NodePropsFirstLookUp(benchmark::State& state) {
  auto& props = instrumentProps();
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string path = "/dev" + std::to_string(100000 + n++) + "/demods/3/timeconstant";
    benchmark::DoNotOptimize(props.existingNode(path));
  }
}
BENCHMARK(BM_NodePropsFirstLookUp);

}  // namespace
