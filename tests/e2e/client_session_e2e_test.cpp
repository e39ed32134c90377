// ClientSession over real TCP against the simserver program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "session/api_command_info.hpp"
#include "session/client_session.hpp"
#include "device_scenarios.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::thrownMessage;

// The typed nodes and a second demodulator whose stream misses 20 of every 200 samples, on a
// server of `revision`.
std::string scenario(const std::string& revision) {
  return dev8001Scenario("KORAX8", std::string(kTypedNodes) + R"(,
      "/demods/1/sample": {"type": "demod", "rate": 2000, "gaps": {"every": 200, "length": 20}})",
                         revision);
}

// Counts the reads of a node in the session's command records.
class CountingSink final : public ApiCommandInfoSink {
 public:
  void consume(const ApiCommandInfo& info) override {
    const auto* basic = dynamic_cast<const BasicApiCommandInfo*>(&info);
    if (basic == nullptr) return;
    if (const auto* text = std::get_if<BasicApiCommandInfo::Text>(&basic->payload())) ++reads[text->text];
  }
  std::map<std::string, int> reads;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class SessionAgainstSimServer : public SimServerTest {
 protected:
  SessionAgainstSimServer() : SimServerTest(scenario("23.2.41338")), session_("127.0.0.1", port(), VQ_API_LEVEL6) {
    session_.setApiCommandInfoSink(&sink_);
    session_.connect();
  }

  CountingSink sink_;
  ClientSession session_;
};

TEST_F(SessionAgainstSimServer, TypedSetsInEveryModeReachTheServer) {
  const struct {
    std::string name;
    std::function<void(ClientSession&, int)> set;
  } modes[] = {
      {"set", [](ClientSession& s, int v) {
         s.setDouble("/dev8001/dbl", v + 0.5);
         s.setInt("/dev8001/int", v);
         s.setString("/dev8001/txt", "t" + std::to_string(v));
         s.setByte("/dev8001/raw", {std::uint8_t(v), 9});
         s.setComplex("/dev8001/cpx", {double(v), -1.0});
       }},
      {"async", [](ClientSession& s, int v) {
         s.asyncSetDouble("/dev8001/dbl", v + 0.5);
         s.asyncSetInt("/dev8001/int", v);
         s.asyncSetString("/dev8001/txt", "t" + std::to_string(v));
         s.asyncSetByte("/dev8001/raw", {std::uint8_t(v), 9});
         s.setComplex("/dev8001/cpx", {double(v), -1.0});
         s.sync();
       }},
      {"sync", [](ClientSession& s, int v) {
         EXPECT_DOUBLE_EQ(s.syncSetDouble("/dev8001/dbl", v + 0.5), v + 0.5);
         EXPECT_EQ(s.syncSetInt("/dev8001/int", v), v);
         s.syncSetString("/dev8001/txt", "t" + std::to_string(v));
         s.syncSetByte("/dev8001/raw", {std::uint8_t(v), 9});
         s.setComplex("/dev8001/cpx", {double(v), -1.0});
       }},
      {"transaction", [](ClientSession& s, int v) {
         s.beginTransaction();
         s.transactionalSetDouble("/dev8001/dbl", v + 0.5);
         s.transactionalSetInt("/dev8001/int", v);
         s.transactionalSetByte("/dev8001/raw", {std::uint8_t(v), 9});
         s.transactionalSetComplex("/dev8001/cpx", {double(v), -1.0});
         s.endTransaction();
         s.setString("/dev8001/txt", "t" + std::to_string(v));
       }},
  };
  int value = 10;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    mode.set(session_, ++value);
    EXPECT_DOUBLE_EQ(session_.getDouble("/dev8001/dbl"), value + 0.5);
    EXPECT_EQ(session_.getInt("/dev8001/int"), value);
    EXPECT_EQ(session_.getString("/dev8001/txt"), "t" + std::to_string(value));
    EXPECT_EQ(session_.getByte("/dev8001/raw"), (std::vector<std::uint8_t>{std::uint8_t(value), 9}));
    EXPECT_EQ(session_.getComplex("/dev8001/cpx"), std::complex<double>(value, -1.0));
  }
}

TEST_F(SessionAgainstSimServer, PollReturnsTheSubscribedNodesByLowerCasePath) {
  session_.subscribe("/DEV8001/demods/0/sample");
  session_.getAsEvent("/dev8001/dbl");
  CoreNodeTree tree;
  for (int i = 0; i < 50 && tree.size() < 2; ++i) session_.pollAndAppend(0.05, 20, tree, 0);
  session_.unsubscribe("/DEV8001/demods/0/sample");

  ASSERT_EQ(tree.count("/dev8001/demods/0/sample"), 1u);
  ASSERT_EQ(tree.count("/dev8001/dbl"), 1u);
  const auto& demod = *tree.at("/dev8001/demods/0/sample");
  EXPECT_NE(dynamic_cast<const vqData<CoreDemodSample>*>(&demod), nullptr);
  EXPECT_FALSE(demod.hasNoSamples());
  EXPECT_DOUBLE_EQ(demod.timeBase(), 1.0 / 60e6);
  EXPECT_NE(dynamic_cast<const vqData<CoreDouble>*>(tree.at("/dev8001/dbl").get()), nullptr);
  // The time base was read once for the device, however many values arrived.
  EXPECT_EQ(sink_.reads["/dev8001/system/properties/timebase"], 1);
}

// Every value read as poll data waits in the session until the next poll, each in a receive
// buffer of its own; far more such reads than the session keeps receive buffers must neither
// stall the requests that follow nor lose the values.
TEST_F(SessionAgainstSimServer, ManyReadsAsPollDataBeforeAPollKeepTheConnectionAnswering) {
  constexpr int kReads = 300;
  // The server is shared by the suite and earlier tests set these nodes: start from known values.
  session_.setDouble("/dev8001/dbl", 1.5);
  session_.setInt("/dev8001/int", 5);
  session_.sync();
  orvane::testing::LogCapture log;
  for (int i = 0; i < kReads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_THROW(session_.getAsEvent(i % 2 == 0 ? "/dev8001/int" : "/dev8001/dbl"));
  }
  EXPECT_DOUBLE_EQ(session_.getDouble("/dev8001/dbl"), 1.5);

  CoreNodeTree tree;
  for (int i = 0; i < 50 && tree.size() < 2; ++i) session_.pollAndAppend(0.05, 20, tree, 0);
  ASSERT_EQ(tree.count("/dev8001/int"), 1u);
  ASSERT_EQ(tree.count("/dev8001/dbl"), 1u);
  EXPECT_DOUBLE_EQ(tree.at("/dev8001/int")->lastValueAsDouble(), 5);
  EXPECT_DOUBLE_EQ(tree.at("/dev8001/dbl")->lastValueAsDouble(), 1.5);
  EXPECT_FALSE(log.contains(logging::Severity::warning, "Dropped pending data"));
}

TEST_F(SessionAgainstSimServer, GapsInADemodulatorStreamRaiseSampleLossUnderTheThrowFlag) {
  session_.subscribe("/dev8001/demods/1/sample");
  CoreNodeTree tree;
  std::string thrown = "(nothing thrown)";
  for (int i = 0; i < 100 && thrown == "(nothing thrown)"; ++i) {
    thrown = thrownMessage<ApiSampleLossException>(
        [&] { session_.pollAndAppend(0.02, 20, tree, kPollFlagDetect | kPollFlagThrow); });
  }
  session_.unsubscribe("/dev8001/demods/1/sample");
  EXPECT_NE(lower(thrown).find("sample loss in '/dev8001/demods/1/sample' detected."), std::string::npos) << thrown;
}

TEST_F(SessionAgainstSimServer, AStreamWithoutGapsPollsCleanUnderTheThrowFlag) {
  session_.subscribe("/dev8001/demods/0/sample");
  CoreNodeTree tree;
  EXPECT_NO_THROW(for (int i = 0; i < 10; ++i) session_.pollAndAppend(0.02, 20, tree, kPollFlagDetect | kPollFlagThrow));
  session_.unsubscribe("/dev8001/demods/0/sample");
}

TEST_F(SessionAgainstSimServer, GetNodesAnswersDirectly) {
  ASSERT_TRUE(session_.connection().hasGetNodesSupport());
  const auto nodes = session_.getNodes("/dev8001/int,/dev8001/dbl", 0);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->name(), "/dev8001/int");
  EXPECT_EQ(nodes[1]->name(), "/dev8001/dbl");
  EXPECT_DOUBLE_EQ(nodes[1]->lastValueAsDouble(), session_.getDouble("/dev8001/dbl"));
}

TEST(SessionAgainstOldSimServer, GetNodesByPollingWhenTheServerCannotAnswerIt) {
  SimServerProcess server(scenario("0.0.50000"));
  ClientSession session("127.0.0.1", server.port(), VQ_API_LEVEL6);
  session.connect();
  ASSERT_FALSE(session.connection().hasGetNodesSupport());
  orvane::testing::LogCapture log;
  const auto nodes = session.getNodesByPolling("/dev8001/int,/dev8001/t*", 0, 5000, 300);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->name(), "/dev8001/int");
  EXPECT_EQ(nodes[1]->name(), "/dev8001/txt");
  EXPECT_DOUBLE_EQ(nodes[0]->lastValueAsDouble(), 5);
  EXPECT_FALSE(log.contains(logging::Severity::warning, "Unable to get node(s):"));
}

TEST(SessionWithoutServer, ARefusedConnectionNamesHostAndPort) {
  // The automatic connection falls back to the broker and, when that fails too, reports the
  // binary-message failure as a plain client exception, whose text the session appends.
  ClientSession session("127.0.0.1", 1, VQ_API_LEVEL6);
  const std::string message = thrownMessage<VQAPIException>([&] { session.connect(); });
  const std::string prefix =
      "Could not connect to a Orvane data server on host '127.0.0.1' and port 1. Make sure that the server is "
      "running, host / port names are correct, API / DataServer versions match. ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_NO_THROW(session.disconnect());
}

}  // namespace
}  // namespace orvane::test
