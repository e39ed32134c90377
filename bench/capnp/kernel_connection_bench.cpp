// The kernel connection, each measure beside its plain baseline in the same run:
// - streaming: demodulator samples of one subscribed path, then of 1000, reaching events
//   through the fair queue's `populate`, against a raw loopback TCP stream carrying messages
//   of the same values read with `capnp::readMessage` (no RPC, no queue); with allocations of
//   the receiving thread per streamed value. The values come from an in-process stand-in
//   kernel on a thread of its own that streams pre-built values as fast as flow control lets
//   it, so both runs are paced by the client alone (a simulated device caps the samples per
//   second far below what the client takes). Both ratios are printed: of the samples per
//   second and of the samples per CPU second of the receiving thread, which carries all of
//   the client's work in both runs. The raw reader neither copies nor sees a value at a time,
//   so the fair baseline is a reader of one message per value that copies each value into an
//   event; the raw reader stays as a reference;
// - the link alone (the stream into a sink that only counts), the ceiling for the queue;
// - sets per second in sync and async mode against the round trip of one bare `getValues`
//   call on the kernel's session, against simserver's kernel (a child process on loopback).
// Prints the ratios after the runs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include <time.h>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/message.h>
#include <capnp/serialize-async.h>
#include <kj/async-io.h>

#include "broker/fair_queue.hpp"
#include "capnp/capnp_connection.hpp"
#include "capnp/kernel_link.hpp"
#include "simserver_process.hpp"

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "allocation_count.hpp"
#include "stand_in_kernel.hpp"

namespace {

using orvane::bench::threadCpuSeconds;

using namespace orvane;

constexpr std::size_t kSamplesPerAdvance = 100000;
constexpr std::size_t kRecordBytes = 64;
// The most samples the kernel puts into one streamed value.
constexpr std::size_t kSamplesPerValue = 8192;

// Samples per streamed value with `paths` paths sharing an advance of the device.
std::size_t samplesPerValue(int paths) {
  return std::max<std::size_t>(1, std::min(kSamplesPerValue, kSamplesPerAdvance / static_cast<std::size_t>(paths)));
}

// Samples in an event of streamed sample records: its elements.
std::uint64_t samplesIn(const VQEvent& event) { return event.count; }

// The demodulator sample paths a run streams.
std::vector<std::string> streamedPaths(int paths) {
  std::vector<std::string> streamed;
  for (int i = 0; i < paths; ++i) streamed.push_back("/dev8001/demods/" + std::to_string(i) + "/sample");
  return streamed;
}

// Values a path's feed sends per batch: what one advance of the device holds for it.
std::size_t samplesPerBatch(int paths) {
  return std::max<std::size_t>(1, kSamplesPerAdvance / static_cast<std::size_t>(paths) / samplesPerValue(paths));
}

void BM_KernelStream(benchmark::State& state) {
  const int paths = static_cast<int>(state.range(0));
  bench::StandInKernel kernel(streamedPaths(paths), samplesPerBatch(paths), samplesPerValue(paths) * kRecordBytes);
  auto io = kj::setupAsyncIo();
  broker::FairQueue queue(io.provider->getTimer(), std::uint64_t{1} << 28);
  CapnProtoConnection connection(io.provider->getNetwork(), io.provider->getTimer(), queue);
  connection.connect("127.0.0.1", kernel.port(), VQ_API_LEVEL6).wait(io.waitScope).get();
  connection.subscribe(NodePath("/dev8001/demods/*/sample")).wait(io.waitScope).get();
  auto event = std::make_unique<VQEvent>();
  queue.populate(*event, std::chrono::milliseconds(10000)).wait(io.waitScope).get();

  std::uint64_t samples = 0;
  std::uint64_t values = 0;
  const std::uint64_t allocationsBefore = allocationCount();
  const double cpuBefore = threadCpuSeconds();
  for (auto _ : state) {
    queue.populate(*event, std::chrono::milliseconds(10000)).wait(io.waitScope).get();
    if (event->valueType == 0) {
      state.SkipWithError("the stream stopped");
      break;
    }
    samples += samplesIn(*event);
    ++values;
  }
  const double cpu = threadCpuSeconds() - cpuBefore;
  const std::uint64_t allocations = allocationCount() - allocationsBefore;
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["samples_per_cpu_second"] = static_cast<double>(samples) / cpu;
  state.counters["values_per_second"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
  state.counters["allocs_per_value"] = static_cast<double>(allocations) / static_cast<double>(std::max<std::uint64_t>(values, 1));
  state.counters["queued_bytes"] = static_cast<double>(queue.heldBytes());
  connection.disconnect();
}
BENCHMARK(BM_KernelStream)->Arg(1)->Arg(1000)->UseRealTime()->MinTime(3.0);

// The link alone, for the floor under the queue: the same stream into a sink that only counts
// what arrives, so that its allocations per value are those of receiving the calls (reading,
// dispatch, the return) and of waiting for the next one.
class CountingSink final : public AnnotatedValueSink {
 public:
  ~CountingSink() noexcept override = default;

  void push(orvane_capnp::AnnotatedValue::Reader value) override {
    samples += value.getValue().getVectorData().getData().size() / kRecordBytes;
    ++values;
    if (arrived_.get() != nullptr) {
      arrived_->fulfill();
      arrived_ = nullptr;
    }
  }

  // Completes when the next value arrives.
  kj::Promise<void> next() {
    auto arrival = kj::newPromiseAndFulfiller<void>();
    arrived_ = kj::mv(arrival.fulfiller);
    return kj::mv(arrival.promise);
  }

  std::uint64_t samples = 0;
  std::uint64_t values = 0;

 private:
  kj::Own<kj::PromiseFulfiller<void>> arrived_;
};

void BM_KernelLinkOnly(benchmark::State& state) {
  const int paths = static_cast<int>(state.range(0));
  bench::StandInKernel kernel(streamedPaths(paths), samplesPerBatch(paths), samplesPerValue(paths) * kRecordBytes);
  auto io = kj::setupAsyncIo();
  CountingSink sink;
  CapnProtoConnection connection(io.provider->getNetwork(), io.provider->getTimer(), sink);
  connection.connect("127.0.0.1", kernel.port(), VQ_API_LEVEL6).wait(io.waitScope).get();
  connection.subscribe(NodePath("/dev8001/demods/*/sample")).wait(io.waitScope).get();

  std::uint64_t taken = sink.values;
  const std::uint64_t valuesBefore = sink.values;
  const std::uint64_t samplesBefore = sink.samples;
  const std::uint64_t allocationsBefore = allocationCount();
  const double cpuBefore = threadCpuSeconds();
  for (auto _ : state) {
    if (taken == sink.values) sink.next().wait(io.waitScope);
    ++taken;
  }
  const double cpu = threadCpuSeconds() - cpuBefore;
  const std::uint64_t allocations = allocationCount() - allocationsBefore;
  const std::uint64_t samples = sink.samples - samplesBefore;
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["samples_per_cpu_second"] = static_cast<double>(samples) / cpu;
  state.counters["allocs_per_value"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::uint64_t>(sink.values - valuesBefore, 1));
  connection.disconnect();
}
BENCHMARK(BM_KernelLinkOnly)->Arg(1)->Arg(1000)->UseRealTime()->MinTime(3.0);

// One `sendValues` call as the kernel makes it: values of `perValue` samples of the paths in
// turn, about kSamplesPerAdvance samples in all (at least one value), so that every raw
// message is of one advance's size whatever the shape of its values.
kj::Own<capnp::MallocMessageBuilder> streamMessage(int paths, std::size_t perValue) {
  auto message = kj::heap<capnp::MallocMessageBuilder>();
  const std::size_t count = std::max<std::size_t>(1, kSamplesPerAdvance / perValue);
  auto values = message->initRoot<orvane_capnp::StreamingHandle::SendValuesParams>().initValues(
      static_cast<unsigned>(count));
  for (std::size_t i = 0; i < count; ++i) {
    auto value = values[static_cast<unsigned>(i)];
    auto metadata = value.initMetadata();
    metadata.setTimestamp(i);
    metadata.setPath("/dev8001/demods/" + std::to_string(i % static_cast<std::size_t>(paths)) + "/sample");
    auto vector = value.initValue().initVectorData();
    vector.setValueType(VQ_VALUE_TYPE_DEMOD_SAMPLE);
    vector.initData(static_cast<unsigned>(perValue * kRecordBytes));
  }
  return message;
}

void BM_RawCapnpStream(benchmark::State& state) {
  const int paths = static_cast<int>(state.range(0));
  const std::size_t perValue = samplesPerValue(paths);
  std::promise<std::uint16_t> port;
  std::thread writer([&port, paths, perValue] {
    auto io = kj::setupAsyncIo();
    auto listener = io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    port.set_value(static_cast<std::uint16_t>(listener->getPort()));
    auto stream = listener->accept().wait(io.waitScope);
    auto message = streamMessage(paths, perValue);
    // Writes until the reader hangs up.
    try {
      for (;;) capnp::writeMessage(*stream, *message).wait(io.waitScope);
    } catch (const kj::Exception&) {
    }
  });
  {
    auto io = kj::setupAsyncIo();
    auto stream = io.provider->getNetwork()
                      .parseAddress("127.0.0.1", port.get_future().get())
                      .wait(io.waitScope)
                      ->connect()
                      .wait(io.waitScope);
    std::uint64_t samples = 0;
    std::uint64_t values = 0;
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
      auto reader = capnp::readMessage(*stream, kernelReaderOptions()).wait(io.waitScope);
      for (const auto value : reader->getRoot<orvane_capnp::StreamingHandle::SendValuesParams>().getValues()) {
        samples += value.getValue().getVectorData().getData().size() / kRecordBytes;
        ++values;
      }
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["samples_per_cpu_second"] = static_cast<double>(samples) / cpu;
    state.counters["values_per_second"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
    state.counters["samples_per_value"] = static_cast<double>(perValue);
  }
  writer.join();
}
BENCHMARK(BM_RawCapnpStream)->Arg(1)->Arg(1000)->UseRealTime()->MinTime(3.0);

// The same work as the client's without its queue: one message per value (each a
// `sendValues` of one value, the paths in turn) read with `capnp::readMessage`, its path and
// payload copied into an event, as a client that hands every value to its caller must.
void BM_CopiedCapnpStream(benchmark::State& state) {
  const int paths = static_cast<int>(state.range(0));
  const std::size_t perValue = samplesPerValue(paths);
  std::promise<std::uint16_t> port;
  std::thread writer([&port, paths, perValue] {
    auto io = kj::setupAsyncIo();
    auto listener = io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    port.set_value(static_cast<std::uint16_t>(listener->getPort()));
    auto stream = listener->accept().wait(io.waitScope);
    std::vector<kj::Own<capnp::MallocMessageBuilder>> messages;
    for (int i = 0; i < paths; ++i) {
      auto message = kj::heap<capnp::MallocMessageBuilder>();
      auto value = message->initRoot<orvane_capnp::StreamingHandle::SendValuesParams>().initValues(1)[0];
      value.initMetadata().setPath("/dev8001/demods/" + std::to_string(i) + "/sample");
      auto vector = value.initValue().initVectorData();
      vector.setValueType(VQ_VALUE_TYPE_DEMOD_SAMPLE);
      vector.initData(static_cast<unsigned>(perValue * kRecordBytes));
      messages.push_back(kj::mv(message));
    }
    // Writes until the reader hangs up.
    try {
      for (std::uint64_t i = 0;; ++i) capnp::writeMessage(*stream, *messages[i % messages.size()]).wait(io.waitScope);
    } catch (const kj::Exception&) {
    }
  });
  {
    auto io = kj::setupAsyncIo();
    auto stream = io.provider->getNetwork()
                      .parseAddress("127.0.0.1", port.get_future().get())
                      .wait(io.waitScope)
                      ->connect()
                      .wait(io.waitScope);
    auto event = std::make_unique<VQEvent>();
    std::uint64_t samples = 0;
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
      auto reader = capnp::readMessage(*stream, kernelReaderOptions()).wait(io.waitScope);
      const auto value = reader->getRoot<orvane_capnp::StreamingHandle::SendValuesParams>().getValues()[0];
      const capnp::Text::Reader path = value.getMetadata().getPath();
      std::memcpy(event->path, path.cStr(), std::min<std::size_t>(path.size() + 1, sizeof event->path));
      const capnp::Data::Reader data = value.getValue().getVectorData().getData();
      const std::size_t bytes = std::min(data.size(), sizeof event->data);
      std::memcpy(event->data, data.begin(), bytes);
      event->valueType = VQ_VALUE_TYPE_DEMOD_SAMPLE;
      event->count = static_cast<std::uint32_t>(bytes / kRecordBytes);
      benchmark::DoNotOptimize(event->data[bytes - 1]);
      samples += event->count;
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["samples_per_cpu_second"] = static_cast<double>(samples) / cpu;
  }
  writer.join();
}
BENCHMARK(BM_CopiedCapnpStream)->Arg(1)->Arg(1000)->UseRealTime()->MinTime(3.0);

// Sets of one integer node, each waited for (sync) or a hundred sent at once and then waited
// for together with `sync` (async).
void BM_Sets(benchmark::State& state, SetValueMode mode) {
  test::SimServerProcess server({}, 0, {"--capnp-port", "0"});
  auto io = kj::setupAsyncIo();
  broker::FairQueue queue(io.provider->getTimer(), std::uint64_t{1} << 20);
  CapnProtoConnection connection(io.provider->getNetwork(), io.provider->getTimer(), queue);
  connection.connect("127.0.0.1", server.kernelPort(), VQ_API_LEVEL6).wait(io.waitScope).get();
  const NodePath path("/dev8001/awgs/0/enable");
  constexpr int kBatch = 100;
  std::int64_t value = 0;
  for (auto _ : state) {
    if (mode == SetValueMode::async) {
      for (int i = 0; i < kBatch; ++i) connection.setIntegerData(path, ++value % 2, mode).wait(io.waitScope).get();
      connection.sync().wait(io.waitScope).get();
    } else {
      for (int i = 0; i < kBatch; ++i) connection.setIntegerData(path, ++value % 2, mode).wait(io.waitScope).get();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  connection.disconnect();
}
BENCHMARK_CAPTURE(BM_Sets, sync, SetValueMode::sync)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sets, async, SetValueMode::async)->UseRealTime();

// The round trip of one bare `getValues` call of one path on the kernel's session.
void BM_BareRpcRoundTrip(benchmark::State& state) {
  test::SimServerProcess server({}, 0, {"--capnp-port", "0"});
  auto io = kj::setupAsyncIo();
  KernelLink link =
      openKernelLink(io.provider->getNetwork(), io.provider->getTimer(), "127.0.0.1", server.kernelPort())
          .wait(io.waitScope);
  for (auto _ : state) {
    auto request = link.session.getValuesRequest();
    request.initPaths(1).set(0, "/dev8001/awgs/0/enable");
    benchmark::DoNotOptimize(request.send().wait(io.waitScope).getResult().size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRpcRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second", {"samples_per_cpu_second"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* name, const std::string& ours, const std::string& plain,
                         const std::string& counter = "items_per_second") {
    if (const auto value = reporter.ratio(ours, plain, counter)) std::cout << name << ": " << *value << "\n";
  };
  for (const char* paths : {"1", "1000"}) {
    const std::string ours = std::string("BM_KernelStream/") + paths + "/min_time:3.000/real_time";
    const std::string plain = std::string("BM_RawCapnpStream/") + paths + "/min_time:3.000/real_time";
    ratio((std::string("samples per second of ") + paths + " path(s), populate / raw readMessage").c_str(), ours,
          plain);
    ratio((std::string("samples per CPU second of ") + paths + " path(s), populate / raw readMessage").c_str(), ours,
          plain, "samples_per_cpu_second");
    const std::string copied = std::string("BM_CopiedCapnpStream/") + paths + "/min_time:3.000/real_time";
    ratio((std::string("samples per second of ") + paths + " path(s), populate / per-value messages copied")
              .c_str(),
          ours, copied);
    ratio((std::string("samples per CPU second of ") + paths +
           " path(s), populate / per-value messages copied (target >= 0.5)")
              .c_str(),
          ours, copied, "samples_per_cpu_second");
    // What the link alone leaves for the queue: the ceiling of the ratio above.
    const std::string link = std::string("BM_KernelLinkOnly/") + paths + "/min_time:3.000/real_time";
    ratio((std::string("samples per CPU second of ") + paths + " path(s), link alone / per-value messages copied")
              .c_str(),
          link, copied, "samples_per_cpu_second");
  }
  ratio("sets per second in sync mode / bare RPC round trips per second", "BM_Sets/sync/real_time",
        "BM_BareRpcRoundTrip/real_time");
  ratio("sets per second in async mode / bare RPC round trips per second", "BM_Sets/async/real_time",
        "BM_BareRpcRoundTrip/real_time");
  benchmark::Shutdown();
  return 0;
}
