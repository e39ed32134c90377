// Clients that misbehave over real TCP (never reading, stalling in the hello, one too many)
// are dropped alone while a well-behaved client keeps its answers and pushes. This program
// runs with freed memory filled under AddressSanitizer, so a server that touched a dropped
// client's memory would not pass by luck.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "foundation/testing/descriptor_exhaustion.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/listener_fault.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thread_cpu_time.hpp"
#include "server_thread.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/simulation.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using orvane::testing::cpuTimeOf;
using test::at;
using test::Bytes;
using test::Reply;
using test::WireClient;

// A device with a toggling node (pushes several times a second) and a vector of 64 KiB,
// so that a few hundred gets of it pile up far more than any socket buffer holds.
std::string scenarioText() {
  std::string vector;
  for (int i = 0; i < 8192; ++i) vector += (i == 0 ? "" : ",") + std::to_string(i % 7);
  return R"({"devices": [{"id": "dev100", "type": "TESTDEV", "nodes": {
    "/toggle": {"type": "integer", "value": 0, "generator": {"kind": "toggle", "period": 0.02}},
    "/big": {"type": "vector", "element": "double", "value": [)" +
         vector + "]}}}]}";
}

ServerOptions tightOptions() {
  ServerOptions options;
  options.maxPendingBytes = std::size_t{1} << 20;
  options.helloTimeout = std::chrono::milliseconds(200);
  options.maxConnections = 3;
  return options;
}

// A well-behaved client that counts the pushes it sees while it waits for its answers.
class GoodClient {
 public:
  explicit GoodClient(std::uint16_t port) : wire_(port) {
    EXPECT_EQ(wire_.hello().type, 1);
    wire_.send(11, next(), "/dev100/toggle");
    EXPECT_EQ(answer().type, 12);
  }

  // The server's count of open connections, read with an ordinary get.
  std::int64_t connectionCount() {
    const std::uint16_t reference = next();
    wire_.send(4, reference, std::string(Simulation::connectionCountPath));
    EXPECT_EQ(at<std::uint32_t>(answer().payload, 0), 1u);
    return answer().value<std::int64_t>(8);
  }

  // Waits, asking again and again, until the server holds `count` connections. False when
  // it never does within a generous bound (a failure, not a measurement).
  bool awaitConnectionCount(std::int64_t count) {
    return orvane::testing::eventually([&] { return connectionCount() == count; }, std::chrono::seconds(10));
  }

  // Waits for `n` more pushes of the toggling node.
  void awaitPushes(int n) {
    const int target = pushes_ + n;
    while (pushes_ < target) answer(true);
  }

  int pushes() const { return pushes_; }

 private:
  std::uint16_t next() { return ++reference_; }

  // The next reply that is not a push; with `anyOne`, a push ends the wait too.
  Reply answer(bool anyOne = false) {
    for (;;) {
      Reply reply = wire_.receive();
      if (reply.type == 15 && reply.reference == 0) {
        ++pushes_;
        if (anyOne) return reply;
        continue;
      }
      return reply;
    }
  }

  WireClient wire_;
  std::uint16_t reference_ = 0;
  int pushes_ = 0;
};

class RobustnessTest : public ::testing::Test {
 protected:
  RobustnessTest() : running_(scenarioText(), tightOptions(), "robustness scenario") {}

  test::ServerThread running_;
  SimServer& server_ = running_.server;
  std::thread& thread_ = running_.thread;
};

TEST_F(RobustnessTest, AClientThatNeverReadsIsDroppedAndTheOthersAreServedThroughout) {
  GoodClient good(server_.port());
  good.awaitPushes(2);

  WireClient greedy(server_.port());
  ASSERT_EQ(greedy.hello().type, 1);
  EXPECT_EQ(good.connectionCount(), 2);
  // Four hundred gets of 64 KiB each, sent at once and never read.
  Bytes requests;
  for (std::uint16_t reference = 1; reference <= 400; ++reference) {
    Bytes one;
    MessageHeader::fill(4, reference, 2 + 11).appendTo(one);
    test::putText(one, "/dev100/big");
    requests.insert(requests.end(), one.begin(), one.end());
  }
  greedy.sendRaw(requests);

  // Every round of this wait is a get answered while the other client's data piles up.
  ASSERT_TRUE(good.awaitConnectionCount(1)) << "the client that does not read is never dropped";
  good.awaitPushes(3);
  EXPECT_EQ(good.connectionCount(), 1);
  EXPECT_TRUE(greedy.closedByServer());

  // A new client is served as usual after the drop.
  GoodClient later(server_.port());
  later.awaitPushes(1);
  EXPECT_EQ(later.connectionCount(), 2);
}

TEST_F(RobustnessTest, AClientStalledInTheHelloIsDroppedAtTheDeadline) {
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing after the banner", ""},
      {"half a protocol line", "proto bin v4"},
  };
  GoodClient good(server_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireClient stalled(server_.port());
    EXPECT_FALSE(stalled.readBanner().empty());
    if (!c.sent.empty()) stalled.sendRaw(Bytes(c.sent.begin(), c.sent.end()));
    good.awaitPushes(1);
    ASSERT_TRUE(good.awaitConnectionCount(1)) << "the stalled client is never dropped";
    EXPECT_TRUE(stalled.closedByServer());
    good.awaitPushes(2);
  }
}

TEST_F(RobustnessTest, ClientsBeyondTheConnectionLimitAreRefusedUntilOneLeaves) {
  GoodClient good(server_.port());
  auto second = std::make_unique<GoodClient>(server_.port());
  auto third = std::make_unique<WireClient>(server_.port());
  EXPECT_EQ(third->hello().type, 1);
  EXPECT_EQ(good.connectionCount(), 3);

  WireClient refused(server_.port());
  EXPECT_TRUE(refused.readBanner().empty()) << "a refused client gets no banner";
  EXPECT_TRUE(refused.closedByServer());
  EXPECT_EQ(good.connectionCount(), 3);

  third.reset();
  ASSERT_TRUE(good.awaitConnectionCount(2));
  WireClient admitted(server_.port());
  EXPECT_EQ(admitted.hello().type, 1);
  good.awaitPushes(1);
}

TEST_F(RobustnessTest, AListenerWhoseAcceptKeepsFailingWaitsBetweenAttempts) {
  orvane::testing::LogCapture log;
  ASSERT_TRUE(orvane::testing::failAcceptsOn(server_.port()));
  // The warning says the listener has met the failure; the half second after it shows whether
  // it then spins.
  ASSERT_TRUE(orvane::testing::eventually(
      [&] { return log.contains(orvane::logging::warning, "Accepting a client failed: "); },
      std::chrono::seconds(30)));
  const auto before = cpuTimeOf(thread_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A listener that retried at once would have used the whole half second.
  EXPECT_LT(cpuTimeOf(thread_) - before, std::chrono::milliseconds(100));
}

TEST_F(RobustnessTest, WithoutDescriptorsTheListenerWaitsInsteadOfSpinningAndAdmitsOnceOneFrees) {
  if (const char* why = orvane::testing::descriptorExhaustionUnsupported()) GTEST_SKIP() << why;
  std::unique_ptr<WireClient> waiting;
  std::chrono::nanoseconds used{};
  {
    // The client's socket is made first: a descriptor left free for it could be taken by a
    // sanitizer's runtime in between. The server then finds none for its side.
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    orvane::testing::DescriptorExhaustion exhausted;
    waiting = std::make_unique<WireClient>(server_.port(), socketFd);
    const auto before = cpuTimeOf(thread_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    used = cpuTimeOf(thread_) - before;
  }
  // A listener that retried at once would have used the whole half second.
  EXPECT_LT(used, std::chrono::milliseconds(100));
  // Once descriptors are free again the waiting client is served. A sanitizer's runtime can open
  // and close a descriptor of its own meanwhile; a server that accepted into that one found none
  // for the rest of the connection and closed it, and then the next client is served.
  try {
    EXPECT_EQ(waiting->hello().type, 1);
  } catch (const std::exception& e) {
    SCOPED_TRACE(e.what());
    EXPECT_EQ(WireClient(server_.port()).hello().type, 1);
  }
}

}  // namespace
}  // namespace orvane::sim
