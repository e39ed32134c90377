// The settings load against the simserver program with a 1 ms reply delay: a device of 50 and
// one of 5000 settings, the round trips the server counts per load, and the time of a load
// against the time of one round trip.

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "session/client_session.hpp"
#include "settings/settings_device.hpp"
#include "simserver_process.hpp"

namespace {

using namespace orvane;
namespace pt = boost::property_tree;

std::string deviceJson(int nodes) {
  std::string json = R"({"id": "dev)";
  json.append(std::to_string(nodes)).append(R"(", "type": "VRNLI", "profile": false, "nodes": {)");
  for (int i = 0; i < nodes; ++i) {
    json.append(i == 0 ? "" : ",").append("\"/values/").append(std::to_string(i)).append("\": 0.5");
  }
  return json.append("}}");
}

// The server of both devices and one session to it, made once for every run.
struct Bench {
  Bench()
      : server(R"({"devices": [)" + deviceJson(50) + "," + deviceJson(5000) + "]}"),
        session("127.0.0.1", server.port(), VQ_API_LEVEL6) {
    session.connect();
    session.syncSetInt("/sim/fault/delay", 1);
  }
  test::SimServerProcess server;
  ClientSession session;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

pt::ptree element(int nodes) {
  pt::ptree e;
  e.put("<xmlattr>.deviceType", "VRNLI");
  e.put("<xmlattr>.deviceSerial", "dev" + std::to_string(nodes));
  e.put_child("options", pt::ptree{});
  pt::ptree& values = e.put_child("nodes.values", pt::ptree{});
  for (int i = 0; i < nodes; ++i) values.put("ch" + std::to_string(i), "1.25");
  return e;
}

std::int64_t roundTrips(ClientSession& session) {
  session.syncSetInt("/sim/fault/delay", 0);
  const std::int64_t count = session.getInt("/sim/requests/roundtrips");
  session.syncSetInt("/sim/fault/delay", 1);
  return count;
}

void BM_SettingsLoad(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  Bench& b = bench();
  const pt::ptree settings = element(nodes);
  const std::string device = "dev" + std::to_string(nodes);
  b.session.syncSetInt("/sim/requests/reset", 1);
  for (auto _ : state) loadDeviceSettings(b.session, settings, device);
  state.counters["round_trips_per_load"] =
      static_cast<double>(roundTrips(b.session)) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_SettingsLoad)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One round trip under the same delay: a sync.
void BM_OneRoundTrip(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) b.session.sync();
}
BENCHMARK(BM_OneRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
