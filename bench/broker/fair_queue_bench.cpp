// Values through the fair queue: pushed as a subscription server pushes them, then taken out
// into events by `populate`, for one path and for 1000 paths. Reports values per second and
// heap allocations per value (counted by this program's own allocation functions).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/message.h>
#include <kj/async-io.h>

#include "broker/fair_queue.hpp"

// The replaced allocation functions pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace orvane;

// One message per path holding one double value, as a kernel streams it.
std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> valuesFor(int paths) {
  std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> messages;
  for (int i = 0; i < paths; ++i) {
    auto message = std::make_unique<capnp::MallocMessageBuilder>();
    auto value = message->initRoot<orvane_capnp::AnnotatedValue>();
    auto metadata = value.initMetadata();
    metadata.setTimestamp(1);
    metadata.setPath(("/dev1/demods/" + std::to_string(i) + "/sample").c_str());
    value.initValue().setDouble(0.5);
    messages.push_back(std::move(message));
  }
  return messages;
}

void BM_PushAndPopulate(benchmark::State& state) {
  const int paths = static_cast<int>(state.range(0));
  constexpr int kValuesPerPath = 100;
  auto io = kj::setupAsyncIo();
  broker::FairQueue queue(io.provider->getTimer(), 320'000'000);
  auto messages = valuesFor(paths);
  auto event = std::make_unique<VQEvent>();
  std::uint64_t values = 0;
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const std::uint64_t before = allocations.load(std::memory_order_relaxed);
    for (int round = 0; round < kValuesPerPath; ++round) {
      for (auto& message : messages) queue.push(message->getRoot<orvane_capnp::AnnotatedValue>().asReader());
    }
    std::uint64_t taken = 0;
    while (taken < static_cast<std::uint64_t>(paths) * kValuesPerPath) {
      queue.populate(*event, std::chrono::milliseconds(0)).wait(io.waitScope);
      if (!eventHasData(*event)) break;
      taken += event->count;
    }
    allocated += allocations.load(std::memory_order_relaxed) - before;
    values += taken;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(values));
  state.counters["allocations/value"] = values == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(values);
}

BENCHMARK(BM_PushAndPopulate)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
