// simserver's kernel killed with SIGKILL while the kernel connection, on an event-loop thread
// of its own, has gets, sets, a sync and subscriptions in flight and a subscription streaming.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/executors.hpp"
#include "async/kj_io_context_thread.hpp"
#include "capnp/capnp_connection.hpp"
#include "foundation/testing/eventually.hpp"
#include "device_scenarios.hpp"
#include "simserver_process.hpp"

namespace orvane {
namespace {

// The kernel's settings and a demodulator streaming 100000 samples a second.
std::string scenario() {
  return test::dev8001Scenario("PLAIN", std::string(test::kKernelSettingNodes) + R"(,
      "/demods/0/sample": {"type": "demod", "rate": 100000})");
}

using utils::ts::ExceptionOr;

// A call's outcome as a plain kj promise, which the executor waits for on the loop thread.
template <class T>
kj::Promise<ExceptionOr<T>> plain(kj_asio::Hopefully<T>&& hopefully) {
  return kj::mv(hopefully);
}

class CountingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader) override { count.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<std::uint64_t> count{0};
};

// "ok", "connection error", or the other failure's type and text.
template <class T>
std::string outcomeOf(const ExceptionOr<T>& result) {
  if (result.hasValue()) return "ok";
  try {
    std::rethrow_exception(result.exception());
  } catch (const ApiConnectionException&) {
    return "connection error";
  } catch (const std::exception& e) {
    return std::string("other failure: ") + e.what();
  }
}

using Outcomes = std::vector<std::pair<std::string, std::string>>;

TEST(KernelCrashTest, EveryCallInFlightFailsAsAConnectionErrorWhenTheKernelIsKilled) {
  test::SimServerProcess server(scenario(), 0, {"--capnp-port", "0"});
  CountingSink sink;
  auto owner = kj_asio::makeKjIoContextThread("capnp_crash", &kj_asio::terminatingExceptionHandler());
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(owner);
  auto connection = executor.execute([&] {
    return std::make_unique<CapnProtoConnection>((*owner)->getNetwork(), (*owner)->getTimer(), sink);
  });
  executor.execute([&] { return plain(connection->connect("127.0.0.1", server.kernelPort(), VQ_API_LEVEL6)); }).get();
  executor.execute([&] { return plain(connection->subscribe(NodePath("/dev8001/demods/0/sample"))); }).get();
  orvane::testing::eventually([&] { return sink.count.load() > 0; }, std::chrono::seconds(10));
  ASSERT_GT(sink.count.load(), 0u) << "the stream never started";

  const NodePath on("/dev8001/sigouts/0/on");
  const NodePath freq("/dev8001/oscs/0/freq");
  // The waves that start the calls, used on the loop thread only; the calls go into a list
  // that the loop's promises own.
  using Calls = kj::Vector<kj::Promise<std::pair<std::string, std::string>>>;
  Calls* calls = nullptr;
  const auto track = [&](std::string name, auto hopefully) {
    calls->add(hopefully.then(
        [name = std::move(name)](auto&& result) { return std::make_pair(name, outcomeOf(result)); }));
  };
  const auto wave = [&](const std::string& label) {
    for (int i = 0; i < 20; ++i) {
      const std::string n = label + " " + std::to_string(i);
      track("get int " + n, connection->getIntegerData(on));
      track("get double " + n, connection->getDoubleData(freq));
      track("sync set " + n, connection->setIntegerData(on, i, SetValueMode::sync));
      track("async set " + n, connection->setDoubleData(freq, i, SetValueMode::async));
      track("set " + n, connection->setStringData(NodePath("/dev8001/system/name"), n, SetValueMode::set));
    }
    track("list " + label, connection->listNodes(NodePaths({NodePath("/dev8001")}), 0));
    track("sync " + label, connection->sync());
    track("subscribe " + label, connection->subscribe(NodePath("/dev8001/sigouts/*")));
    track("poll data " + label, connection->getValueAsPollData(freq));
  };
  // On the loop: a wave of calls, the kill as soon as the first answer is in (the rest of the
  // wave on the wire or unanswered), a second wave sent into the dead link, then every
  // outcome once the link is known lost, or "hung" after twenty seconds.
  const Outcomes outcomes = executor.execute([&]() -> kj::Promise<Outcomes> {
    auto owned = kj::heap<Calls>();
    calls = owned.get();
    auto lost = connection->onDisconnect();
    auto probe = connection->getIntegerData(on);
    wave("before the kill");
    auto settled = probe
                       .then([&, lost = kj::mv(lost)](ExceptionOr<std::int64_t>&& answer) mutable {
                         EXPECT_TRUE(answer.hasValue()) << "the kernel answered before it was killed";
                         server.crash();
                         wave("after the kill");
                         return kj::Promise<ExceptionOr<void>>(kj::mv(lost));
                       })
                       .then([&](ExceptionOr<void>&&) { return kj::joinPromises(calls->releaseAsArray()); })
                       .then([](kj::Array<std::pair<std::string, std::string>> results) {
                         return Outcomes(results.begin(), results.end());
                       });
    auto hung = (*owner)->getTimer().afterDelay(20 * kj::SECONDS).then([] { return Outcomes{{"all", "hung"}}; });
    return settled.exclusiveJoin(kj::mv(hung)).attach(kj::mv(owned));
  });

  std::map<std::string, int> counts;
  for (const auto& [call, outcome] : outcomes) {
    ++counts[outcome];
    EXPECT_TRUE(outcome == "ok" || outcome == "connection error") << call << ": " << outcome;
  }
  EXPECT_GT(counts["connection error"], 0) << "some calls were pending at the kill";
  EXPECT_EQ(outcomes.size(), 2u * (20 * 5 + 4));

  // The connection stays usable as an object: later calls fail the same way, and it goes.
  const auto later = executor.execute([&] { return plain(connection->getIntegerData(on)); });
  EXPECT_EQ(outcomeOf(later), "connection error");
  executor.execute([&] {
    connection->disconnect();
    connection.reset();
  });
}

}  // namespace
}  // namespace orvane
