// The delay a binary-message kernel's blocking poll adds to the values a Cap'n Proto kernel
// streams through the broker: from a set until the broker's poll hands out the streamed value,
// without and with a binary-message kernel polled beside the queue. The kernels are simserver's,
// in this process on threads of their own, the orchestrator beside the Cap'n Proto one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "async/kj_io_context_thread.hpp"

#include "../ratio_reporter.hpp"
#include "broker/broker_connection.hpp"
#include "samples/vq_event.hpp"
#include "simserver/kernel_directory.hpp"
#include "simserver/kernel_server.hpp"
#include "simserver/orchestrator_server.hpp"
#include "simserver/scenario.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/simulation.hpp"

namespace {

using namespace orvane;

std::string deviceId(int index) { return "dev" + std::to_string(1000 + index); }

// One simulated kernel: a simulation serving one device, its binary-message server and its
// session-protocol kernel.
struct SimKernel {
  explicit SimKernel(int index)
      : server(sim::parseScenario(R"({"devices": [{"id": ")" + deviceId(index) +
                                      R"(", "type": "PLAIN", "profile": false, "nodes": {"/f": 0.5, "/a": 1}}]})",
                                  "bench"),
               sim::ServerOptions{}),
        serving([this] { server.run(); }),
        kernel(post(), "127.0.0.1", 0) {}
  ~SimKernel() {
    server.stop();
    serving.join();
  }

  sim::SimulationPost post() {
    return [this](std::function<void(sim::Simulation&)> work) { server.post(std::move(work)); };
  }

  KernelDescriptor descriptor(int index) const {
    boost::uuids::uuid uid{};
    uid.data[15] = static_cast<std::uint8_t>(index + 1);
    return KernelDescriptor{"127.0.0.1", kernel.port(), uid, WireProtocol::capnp, 1};
  }

  sim::SimServer server;
  std::thread serving;
  sim::KernelServer kernel;
};

// One Cap'n Proto kernel (dev1000) with the orchestrator on its simulation; with
// `binmsgDevice`, one more simulation whose device (dev1099) the orchestrator names with its
// binary-message port.
struct Installation {
  explicit Installation(bool binmsgDevice) : kernel(0) {
    std::vector<sim::KernelDeclaration> others;
    if (binmsgDevice) {
      binmsg = std::make_unique<SimKernel>(99);
      KernelDescriptor descriptor = binmsg->descriptor(99);
      descriptor.port = binmsg->server.port();
      descriptor.protocol = WireProtocol::binmsg;
      others.push_back({descriptor, {deviceId(99)}});
    }
    orchestrator = std::make_unique<sim::OrchestratorServer>(
        kernel.post(), sim::KernelDirectory(kernel.descriptor(0), std::move(others)), "127.0.0.1", 0);
  }
  ~Installation() { orchestrator.reset(); }

  SimKernel kernel;
  std::unique_ptr<SimKernel> binmsg;
  std::unique_ptr<sim::OrchestratorServer> orchestrator;
};

// Time from a set of the Cap'n Proto kernel's /a, sent as the poll starts, until the broker's
// poll hands out the value the kernel streams for it: without (range 0 = 0) and with (1) a
// binary-message kernel routed and polled beside the queue, for a poll time-out of range 1 in
// milliseconds. The binary-message kernel's subscription is silent, so a poll of it waits for
// the whole time-out, and the queue's value waits behind it.
void BM_SetToPolledValue(benchmark::State& state) {
  const bool withBinmsg = state.range(0) != 0;
  const std::chrono::milliseconds timeout(state.range(1));
  Installation installation(withBinmsg);
  // The loop as the library's loop threads hold it: the binary-message kernel's connection runs
  // on it.
  auto loop = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  auto& scope = loop->waitScope();
  BrokerClientConnection broker(loop->getNetwork(), loop->getTimer());
  broker.connect("127.0.0.1", installation.orchestrator->port(), VQ_API_LEVEL6).wait(scope).get();
  const NodePath path("/dev1000/a");
  broker.subscribe(path).wait(scope).get();
  if (withBinmsg) {
    broker.getDoubleData(NodePath("/dev1099/f")).wait(scope).get();
    broker.subscribe(NodePath("/dev1099/f")).wait(scope).get();
  }
  auto event = std::make_unique<VQEvent>();
  std::int64_t value = 1;
  for (auto _ : state) {
    // The set goes out while the poll waits: its value arrives during the poll.
    auto set = broker.setIntegerData(path, ++value, SetValueMode::set);
    for (;;) {
      broker.poll(*event, timeout).wait(scope).get();
      // Events name their path in upper case.
      if (eventHasData(*event) && boost::iequals(std::string_view(event->path), "/dev1000/a")) break;
    }
    set.wait(scope).get();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetToPolledValue)->ArgsProduct({{0, 1}, {10, 100}})->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* timeout : {"10", "100"}) {
    const std::string suffix = std::string("/") + timeout + "/real_time";
    if (const auto ratio = reporter.ratio("BM_SetToPolledValue/0" + suffix, "BM_SetToPolledValue/1" + suffix)) {
      std::cout << "set to polled value with a binary-message kernel polled beside / without, poll time-out "
                << timeout << " ms (time ratio): " << *ratio << "\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
