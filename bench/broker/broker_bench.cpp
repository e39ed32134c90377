// The price of the broker's routing: a routed read against the same read on a direct kernel
// connection, and a listing fanned out over N kernels against N direct connections called
// together and joined by hand. Kernels and orchestrator are in-process peers on loopback TCP,
// on the same event loop as the client, so both sides pay the same transport.

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker_connection.hpp"
#include "capnp/capnp_connection.hpp"
#include "fake_kernel.hpp"
#include "fake_orchestrator.hpp"
#include "foundation/logging.hpp"
#include "ratio_reporter.hpp"

namespace orvane {
namespace {

using kj_asio::ExceptionOr;

class NullSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader) override {}
};

// N kernels serving the devices 1 to N, one each, and an orchestrator naming them.
struct Installation {
  explicit Installation(int kernels) {
    for (int i = 0; i < kernels; ++i) {
      scripts.push_back(std::make_unique<testing::FakeKernelScript>());
      scripts.back()->nodes["/dev*/demods"] = {"/dev" + std::to_string(i + 1) + "/demods"};
      peers.push_back(std::make_unique<testing::TcpKernel>(network(), waitScope(), *scripts.back()));
      orchestrator.devices["DEV" + std::to_string(i + 1)] = {peers.back()->port(),
                                                            static_cast<std::uint8_t>(i + 1)};
    }
    orchestrator.self = orchestrator.devices["DEV1"];
  }
  ~Installation() noexcept {
    for (auto& script : scripts) script->handles.clear();
  }

  kj::Network& network() { return io.provider->getNetwork(); }
  kj::Timer& timer() { return io.provider->getTimer(); }
  kj::WaitScope& waitScope() { return io.waitScope; }

  kj::AsyncIoContext io = kj::setupAsyncIo();
  std::vector<std::unique_ptr<testing::FakeKernelScript>> scripts;
  std::vector<std::unique_ptr<testing::TcpKernel>> peers;
  testing::FakeOrchestratorScript orchestrator;
};

// A broker connected to the installation with every device routed.
std::unique_ptr<BrokerClientConnection> connectedBroker(Installation& site, testing::TcpOrchestrator& peer) {
  auto broker = std::make_unique<BrokerClientConnection>(site.network(), site.timer());
  broker->connect("127.0.0.1", peer.port(), VQ_API_LEVEL6).wait(site.waitScope()).get();
  for (std::size_t i = 0; i < site.peers.size(); ++i) {
    broker->getIntegerData("/dev" + std::to_string(i + 1) + "/x").wait(site.waitScope()).get();
  }
  return broker;
}

void BM_DirectRead(benchmark::State& state) {
  Installation site(1);
  NullSink sink;
  CapnProtoConnection kernel(site.network(), site.timer(), sink);
  kernel.connect("127.0.0.1", site.peers[0]->port(), VQ_API_LEVEL6).wait(site.waitScope()).get();
  for (auto _ : state) benchmark::DoNotOptimize(kernel.getIntegerData("/dev1/x").wait(site.waitScope()).get());
  state.SetItemsProcessed(state.iterations());
}

void BM_BrokerRead(benchmark::State& state) {
  Installation site(1);
  testing::TcpOrchestrator peer(site.network(), site.waitScope(), site.orchestrator);
  auto broker = connectedBroker(site, peer);
  for (auto _ : state) benchmark::DoNotOptimize(broker->getIntegerData("/dev1/x").wait(site.waitScope()).get());
  state.SetItemsProcessed(state.iterations());
  broker.reset();
}

// Routed and direct reads of one kernel in alternating rounds within one run, so that the
// machine's drift (other loads, frequency) falls on both alike. Each round is one read of
// each kind, in turn first; the counters are the rates of each kind over its own time.
void BM_AlternatingReads(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // A kernel peer serves one client: the direct reads go to a second kernel of the same kind,
  // which the broker never routes to.
  Installation site(2);
  NullSink sink;
  CapnProtoConnection kernel(site.network(), site.timer(), sink);
  kernel.connect("127.0.0.1", site.peers[1]->port(), VQ_API_LEVEL6).wait(site.waitScope()).get();
  testing::TcpOrchestrator peer(site.network(), site.waitScope(), site.orchestrator);
  auto broker = std::make_unique<BrokerClientConnection>(site.network(), site.timer());
  broker->connect("127.0.0.1", peer.port(), VQ_API_LEVEL6).wait(site.waitScope()).get();
  broker->getIntegerData("/dev1/x").wait(site.waitScope()).get();  // the route is set up off the clock
  Clock::duration direct{};
  Clock::duration routed{};
  const auto directRead = [&] {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(kernel.getIntegerData("/dev2/x").wait(site.waitScope()).get());
    direct += Clock::now() - start;
  };
  const auto routedRead = [&] {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(broker->getIntegerData("/dev1/x").wait(site.waitScope()).get());
    routed += Clock::now() - start;
  };
  bool directFirst = true;
  for (auto _ : state) {
    if (directFirst) {
      directRead();
      routedRead();
    } else {
      routedRead();
      directRead();
    }
    directFirst = !directFirst;
  }
  const auto reads = static_cast<double>(state.iterations());
  state.counters["direct_per_second"] = reads / std::chrono::duration<double>(direct).count();
  state.counters["routed_per_second"] = reads / std::chrono::duration<double>(routed).count();
  state.counters["routed_over_direct"] =
      std::chrono::duration<double>(direct).count() / std::chrono::duration<double>(routed).count();
  state.SetItemsProcessed(state.iterations() * 2);
  broker.reset();
}

void BM_DirectListing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Installation site(n);
  NullSink sink;
  std::vector<std::unique_ptr<CapnProtoConnection>> kernels;
  for (int i = 0; i < n; ++i) {
    kernels.push_back(std::make_unique<CapnProtoConnection>(site.network(), site.timer(), sink));
    kernels.back()->connect("127.0.0.1", site.peers[i]->port(), VQ_API_LEVEL6).wait(site.waitScope()).get();
  }
  const NodePaths paths("/dev*/demods");
  for (auto _ : state) {
    auto pending = kj::heapArrayBuilder<kj::Promise<ExceptionOr<std::vector<std::string>>>>(kernels.size());
    for (auto& kernel : kernels) pending.add(kernel->listNodes(paths, 0));
    auto answers = kj::joinPromises(pending.finish()).wait(site.waitScope());
    std::vector<std::string> joined;
    for (auto& answer : answers) {
      for (std::string& path : answer.get()) joined.push_back(std::move(path));
    }
    benchmark::DoNotOptimize(joined);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BrokerListing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Installation site(n);
  testing::TcpOrchestrator peer(site.network(), site.waitScope(), site.orchestrator);
  auto broker = connectedBroker(site, peer);
  const NodePaths paths("/dev*/demods");
  for (auto _ : state) {
    auto listed = broker->listNodes(paths, 0).wait(site.waitScope()).get();
    if (listed.size() != static_cast<std::size_t>(n)) state.SkipWithError("a kernel is missing from the listing");
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(state.iterations());
  broker.reset();
}

BENCHMARK(BM_DirectRead);
BENCHMARK(BM_BrokerRead);
BENCHMARK(BM_AlternatingReads);
BENCHMARK(BM_DirectListing)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_BrokerListing)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  orvane::logging::setLogLevel(orvane::logging::warning);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second", {"routed_over_direct"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto rate = reporter.ratio("BM_BrokerRead", "BM_DirectRead")) {
    std::cout << "routed read / direct read, separate runs: " << *rate << "\n";
  }
  if (const auto rate = reporter.value("BM_AlternatingReads", "routed_over_direct")) {
    std::cout << "routed read / direct read, alternating in one run: " << *rate << " (goal: at least 0.9)\n";
  }
  for (const char* n : {"1", "4", "16"}) {
    if (const auto rate = reporter.ratio(std::string("BM_BrokerListing/") + n, std::string("BM_DirectListing/") + n)) {
      std::cout << "broker listing / joined direct listings, " << n << " kernels: " << *rate
                << " (goal: at least 0.8)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
