// What one waiting call through the blocking adapter costs: a hand-over to the connection's
// event-loop thread and back, for an operation that answers at once. The baseline is the
// cheapest such round trip there is, a mutex and condition-variable ping-pong between two
// threads; the ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "async/blocking_connection_adapter.hpp"
#include "async/kj_io_context_thread.hpp"

#include "../ratio_reporter.hpp"

namespace {

using namespace orvane;
using kj_asio::ExceptionOr;
template <class T>
using H = kj_asio::Hopefully<T>;

// An asynchronous connection whose every operation is ready at once with an empty value.
class TrivialConnection final : public AsyncClientConnection {
  template <class T>
  static H<T> ready() {
    if constexpr (std::is_void_v<T>) {
      return ExceptionOr<void>();
    } else {
      return ExceptionOr<T>(T{});
    }
  }

 public:
  std::unique_ptr<AsyncClientConnection> clone() const override { return std::make_unique<TrivialConnection>(); }
  H<void> connect(const std::string&, std::uint16_t, VQAPIVersion_enum) override { return ready<void>(); }
  H<void> onDisconnect() override { return kj::Promise<ExceptionOr<void>>(kj::NEVER_DONE); }
  bool isConnected() const noexcept override { return true; }
  H<std::int64_t> getIntegerData(const NodePath&) override { return ready<std::int64_t>(); }
  void disconnect() override {}
  H<bool> isVrnServer() override { return ready<bool>(); }
  H<void> setCancelCallback(std::weak_ptr<CancelCallback>) override { return ready<void>(); }
  H<void> setProgressCallback(std::weak_ptr<ProgressCallback>) override { return ready<void>(); }
  VQAPIVersion_enum getApiLevel() const noexcept override { return VQ_API_LEVEL6; }
  H<void> updateDevices() override { return ready<void>(); }
  H<void> disconnectDevice(const DeviceSerial&) override { return ready<void>(); }
  H<std::vector<SyncTimestamp>> sync() override { return ready<std::vector<SyncTimestamp>>(); }
  H<void> echoDevice(const DeviceSerial&) override { return ready<void>(); }
  H<void> connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string&) override {
    return ready<void>();
  }
  H<std::vector<std::string>> listNodes(const NodePaths&, std::uint32_t) override {
    return ready<std::vector<std::string>>();
  }
  H<JsonString> listNodesJson(const NodePaths&, std::uint32_t) override { return ready<JsonString>(); }
  H<bool> asyncGetValueAsPollData(const NodePath&, std::uint32_t) override { return ready<bool>(); }
  bool hasGetNodesSupport() const override { return false; }
  H<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths&, std::uint32_t) override {
    return ready<std::vector<std::unique_ptr<LazyNodeEvent>>>();
  }
  H<void> getSample(const NodePath&, void*, std::uint64_t, std::uint16_t) override { return ready<void>(); }
  H<double> getDoubleData(const NodePath&) override { return ready<double>(); }
  H<std::complex<double>> getComplexData(const NodePath&) override { return ready<std::complex<double>>(); }
  H<std::vector<std::uint8_t>> getBinaryData(const NodePath&) override {
    return ready<std::vector<std::uint8_t>>();
  }
  H<std::optional<double>> setDoubleData(const NodePath&, double, SetValueMode) override {
    return ready<std::optional<double>>();
  }
  H<std::optional<std::complex<double>>> setComplexData(const NodePath&, const std::complex<double>&,
                                                        SetValueMode) override {
    return ready<std::optional<std::complex<double>>>();
  }
  H<std::optional<std::int64_t>> setIntegerData(const NodePath&, std::int64_t, SetValueMode) override {
    return ready<std::optional<std::int64_t>>();
  }
  H<void> setBinaryData(const NodePath&, const std::vector<std::uint8_t>&, SetValueMode) override {
    return ready<void>();
  }
  H<void> setStringData(const NodePath&, const std::string&, SetValueMode) override { return ready<void>(); }
  H<bool> hasTransactionSupport() override { return ready<bool>(); }
  H<void> beginTransaction() override { return ready<void>(); }
  H<void> endTransaction() override { return ready<void>(); }
  H<void> poll(VQEvent&, std::chrono::milliseconds) override { return ready<void>(); }
  H<void> setVector(const NodePath&, const void*, VQVectorElementType_enum, std::uint64_t, SetValueMode) override {
    return ready<void>();
  }
  H<void> subscribe(const NodePath&) override { return ready<void>(); }
  H<std::vector<std::string>> unsubscribe(const NodePath&) override { return ready<std::vector<std::string>>(); }
  H<bool> asyncSubscribe(const NodePath&, bool, std::uint32_t) override { return ready<bool>(); }
  H<void> getValueAsPollData(const NodePath&) override { return ready<void>(); }
  bool needsRevisionCheck() const noexcept override { return false; }
  bool hasPollSupport() const override { return true; }
};

void BM_BlockingAdapterCall(benchmark::State& state) {
  auto owner = kj_asio::makeKjIoContextThread("capnp_conn", &kj_asio::terminatingExceptionHandler());
  BlockingConnectionAdapter adapter(kj_asio::makeExecutor(owner), std::make_unique<TrivialConnection>(),
                                    std::chrono::milliseconds(20000));
  const NodePath path("/dev8001/demods/0/freq");
  for (auto _ : state) benchmark::DoNotOptimize(adapter.getIntegerData(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingAdapterCall)->UseRealTime();

// One request and one answer per iteration between this thread and a server thread.
void BM_MutexConditionPingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t request = 0;
  std::int64_t answer = 0;
  bool stop = false;
  std::thread server([&] {
    std::unique_lock lock(mutex);
    std::int64_t served = 0;
    while (true) {
      changed.wait(lock, [&] { return stop || request != served; });
      if (stop) return;
      served = request;
      answer = served;
      changed.notify_all();
    }
  });
  std::int64_t sent = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    request = ++sent;
    changed.notify_all();
    changed.wait(lock, [&] { return answer == sent; });
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  server.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexConditionPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_BlockingAdapterCall/real_time", "BM_MutexConditionPingPong/real_time")) {
    std::cout << "blocking adapter calls / mutex ping-pongs per second: " << *ratio << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
