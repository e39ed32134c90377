// ClientSession over real TCP against what the simserver program does beyond plain gets and
// sets: tagged replies to asynchronous requests, multi-node gets by polling, request counts,
// listing flags, wildcard subscriptions and scope shots.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "nodes/vq_data.hpp"
#include "samples/scope_wave.hpp"
#include "session/async_request_tracker.hpp"
#include "session/client_session.hpp"
#include "simserver/scope_shots.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;
using Severity = logging::Severity;

std::string serverScenario(const std::string& revision) {
  return R"({
  "revision": ")" + revision + R"(",
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "profile": false,
    "nodes": {
      "/int": 5,
      "/dbl": 1.5,
      "/txt": "abc",
      "/raw": {"type": "bytes", "value": [1, 2, 3]},
      "/demods/9/sample": {"type": "demod", "rate": 0.0001},
      "/sub/a": 1,
      "/sub/b/c": 2.5,
      "/sub/b/r": {"type": "integer", "value": 3, "setting": false},
      "/demods/0/sample": {"type": "demod", "rate": 2000},
      "/scopes/0/wave": {"type": "scope", "channels": 1, "length": 2048, "frame": 256,
                         "framespermessage": 3, "period": 0.05},
      "/scopes/1/wave": {"type": "scope", "channels": 2, "length": 1024, "frame": 128,
                         "framespermessage": 2, "period": 0.05}
    }
  }, {
    "id": "dev8002", "type": "KORAX4", "profile": false,
    "nodes": {"/int": 6, "/demods/0/sample": {"type": "demod", "rate": 2000}}
  }, {
    "id": "dev8003", "type": "TRVQA2", "profile": false, "clockbase": 1e8,
    "nodes": {"/demods/1/sample": {"type": "demod", "vector": true, "rate": 1000,
                                   "gaps": {"every": 200, "length": 20}}}
  }]
})";
}

// Polls into `tree` until `done` holds, at most a few seconds' worth of short polls.
bool pollUntil(ClientSession& session, CoreNodeTree& tree, const std::function<bool()>& done,
               std::uint32_t flags = 0) {
  return orvane::testing::eventually(done, std::chrono::seconds(4),
                                     [&] { session.pollAndAppend(0.0, 20, tree, flags); });
}

class SessionServerFeatures : public SimServerTest {
 protected:
  SessionServerFeatures() : SimServerTest(serverScenario("23.2.41338")) { session_.connect(); }

  // The server's request counts for `path` of `kind` since the last reset.
  int requestCount(const std::string& path, const std::string& kind) { return recordedRequests(session_, path, kind); }

  ClientSession session_{"127.0.0.1", port(), VQ_API_LEVEL6};
};

TEST_F(SessionServerFeatures, TaggedRepliesClearTheRequestTrackerWithoutErrors) {
  LogCapture log;
  EXPECT_TRUE(session_.asyncSubscribe("/dev8001/int", session_.nextTag()));
  EXPECT_TRUE(session_.asyncGetAsEvent("/dev8001/dbl", session_.nextTag()));
  EXPECT_TRUE(session_.asyncUnsubscribe("/dev8001/int", session_.nextTag()));
  session_.asyncSetDouble("/dev8001/dbl", 2.5);
  session_.asyncSetInt("/dev8001/int", 8);
  session_.asyncSetString("/dev8001/txt", "async");
  session_.asyncSetByte("/dev8001/raw", {4, 5});
  EXPECT_EQ(session_.requestTracker().size(), 3u);

  CoreNodeTree tree;
  EXPECT_TRUE(pollUntil(session_, tree, [&] { return session_.requestTracker().empty(); }));
  EXPECT_EQ(log.count(Severity::error), 0u);
  EXPECT_EQ(log.count(Severity::warning), 0u);
  // The value asked for came as the node's value; its reply did not take the node's place.
  ASSERT_TRUE(tree.contains("/dev8001/dbl"));
  EXPECT_NE(dynamic_cast<const vqData<CoreDouble>*>(tree.at("/dev8001/dbl").get()), nullptr);
  // The asynchronous sets were carried out, in order with the requests around them.
  EXPECT_DOUBLE_EQ(session_.getDouble("/dev8001/dbl"), 2.5);
  EXPECT_EQ(session_.getInt("/dev8001/int"), 8);
  EXPECT_EQ(session_.getString("/dev8001/txt"), "async");
  EXPECT_EQ(session_.getByte("/dev8001/raw"), (std::vector<std::uint8_t>{4, 5}));
}

TEST_F(SessionServerFeatures, AnErrorReplyForAPathThatMatchesNothingIsLogged) {
  struct Case {
    const char* name;
    std::function<bool(ClientSession&, std::uint32_t)> request;
    const char* path;
    int command;
    int error;
  };
  const Case cases[] = {
      {"subscribe", [](ClientSession& s, std::uint32_t tag) { return s.asyncSubscribe("/dev8001/nothing", tag); },
       "/dev8001/nothing", 12, 0x4003},
      {"subscribe on an absent device",
       [](ClientSession& s, std::uint32_t tag) { return s.asyncSubscribe("/dev9/int", tag); }, "/dev9/int", 12,
       0x801B},
      {"get as poll data",
       [](ClientSession& s, std::uint32_t tag) { return s.asyncGetAsEvent("/dev8001/nothing", tag); },
       "/dev8001/nothing", 6, 0x4003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::uint32_t tag = session_.nextTag();
    ASSERT_TRUE(c.request(session_, tag));
    CoreNodeTree tree;
    EXPECT_TRUE(pollUntil(session_, tree, [&] { return session_.requestTracker().empty(); }));
    EXPECT_EQ(log.count(Severity::error), 1u);
    EXPECT_TRUE(log.contains(Severity::error, "ASYNC: got error=" + std::to_string(c.error) +
                                                  " reply for request with tag=" + std::to_string(tag) +
                                                  ", cmd=" + std::to_string(c.command) + ", path=" + c.path));
      EXPECT_TRUE(tree.empty());
  }
}

TEST_F(SessionServerFeatures, TheTimeBaseIsReadOncePerDeviceAndSession) {
  session_.setInt("/sim/requests/reset", 1);
  session_.subscribe("/dev800*/demods/0/sample");
  CoreNodeTree tree;
  pollUntil(session_, tree, [&] { return tree.size() == 2; });
  session_.pollAndAppend(0.1, 20, tree, 0);
  session_.unsubscribe("/dev800*/demods/0/sample");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(session_.getNodes("/dev8001/int,/dev8002/int,/dev8001/dbl", 0).size(), 3u);
  EXPECT_DOUBLE_EQ(session_.getTimeBase("/dev8002/int"), 1 / 60e6);
  session_.disconnect();
  session_.connect();
  EXPECT_DOUBLE_EQ(session_.getTimeBase("/dev8001/int"), 1 / 60e6);

  for (const char* device : {"dev8001", "dev8002"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(requestCount("/" + std::string(device) + "/system/properties/timebase", "get"), 1);
  }

  // A second session keeps a cache of its own.
  ClientSession other("127.0.0.1", port(), VQ_API_LEVEL6);
  other.connect();
  other.getTimeBase("/dev8001/int");
  other.getTimeBase("/dev8001/dbl");
  EXPECT_EQ(requestCount("/dev8001/system/properties/timebase", "get"), 2);
  EXPECT_EQ(requestCount("/dev8002/system/properties/timebase", "get"), 1);
}

TEST_F(SessionServerFeatures, ListingFlagsSelectTheEntries) {
  using Entries = std::vector<std::string>;
  const struct {
    std::uint32_t flags;
    Entries entries;
  } cases[] = {
      {0, {"a", "b"}},
      {1, {"a", "b", "b/c", "b/r"}},
      {2, {"/dev8001/sub/a", "/dev8001/sub/b"}},
      {4, {"a"}},
      {5, {"a", "b/c", "b/r"}},
      {8, {"a"}},
      {9, {"a", "b/c"}},
      {7, {"/dev8001/sub/a", "/dev8001/sub/b/c", "/dev8001/sub/b/r"}},
      {15, {"/dev8001/sub/a", "/dev8001/sub/b/c"}},
      {15 | 32, {"/dev8001/sub/a", "/dev8001/sub/b/c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    EXPECT_EQ(session_.listNodes("/dev8001/sub", c.flags), c.entries);
  }
}

TEST_F(SessionServerFeatures, AWildcardSubscriptionFollowsALaterDeviceAndUnsubscribingStopsExactlyIt) {
  session_.subscribe("/dev*/int");
  session_.setString("/sim/devices/add", R"({"id": "dev8100", "type": "KORAX4", "profile": false,
                                             "nodes": {"/int": 1}})");
  session_.setInt("/dev8100/int", 42);
  session_.setInt("/dev8001/int", 7);
  CoreNodeTree tree;
  EXPECT_TRUE(pollUntil(session_, tree, [&] { return tree.contains("/dev8001/int"); }));
  ASSERT_TRUE(tree.contains("/dev8100/int"));
  EXPECT_EQ(tree.at("/dev8100/int")->lastValueAsDouble(), 42);

  session_.unsubscribe("/dev8100");
  session_.setInt("/dev8100/int", 43);
  session_.setInt("/dev8001/int", 8);
  tree.clear();
  EXPECT_TRUE(pollUntil(session_, tree, [&] { return tree.contains("/dev8001/int"); }));
  EXPECT_EQ(tree.at("/dev8001/int")->lastValueAsDouble(), 8);
  EXPECT_FALSE(tree.contains("/dev8100/int"));

  session_.unsubscribe("/dev*/int");
  session_.setString("/sim/devices/remove", "dev8100");
}

TEST_F(SessionServerFeatures, ScopeShotsArePolledIntoScopeWaveNodes) {
  const struct {
    const char* path;
    std::uint32_t channels;
    std::uint32_t length;
  } cases[] = {{"/dev8001/scopes/0/wave", 1, 2048}, {"/dev8001/scopes/1/wave", 2, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    session_.subscribe(c.path);
    CoreNodeTree tree;
    const bool arrived = pollUntil(session_, tree, [&] { return tree.contains(c.path); });
    session_.unsubscribe(c.path);
    ASSERT_TRUE(arrived);
    const auto* node = dynamic_cast<const vqData<CoreScopeWave>*>(tree.at(c.path).get());
    ASSERT_NE(node, nullptr);
    EXPECT_DOUBLE_EQ(node->timeBase(), 1 / 60e6);
    ASSERT_FALSE(node->chunks().empty());
    ASSERT_FALSE(node->chunks().back()->data.empty());
    const CoreScopeWave& wave = node->chunks().back()->data.front();
    EXPECT_EQ(wave.enabledchannels, c.channels);
    EXPECT_EQ(wave.samplecount, c.length);
    EXPECT_EQ(wave.flags & 1, 0) << "nothing lost or zero-filled";
    ASSERT_EQ(wave.int16Samples.size(), std::size_t{c.length} * c.channels);
    for (std::uint32_t i = 0; i < c.length; ++i) {
      for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
        ASSERT_EQ(wave.int16Samples[i * c.channels + channel], sim::scopeSample(channel, i))
            << "channel " << channel << ", sample " << i;
      }
    }
  }
}

TEST_F(SessionServerFeatures, SampleLossOnATrvDemodulatorStreamThrowsUntilUnsubscribed) {
  const std::string trv = "/dev8003/demods/1/sample";
  const std::uint32_t flags = kPollFlagDetect | kPollFlagThrow;
  CoreNodeTree tree;
  // One poll that waits for one event: the loss thrown, or empty.
  const auto pollOnce = [&]() -> std::string {
    try {
      session_.pollAndAppend(0.0, 2000, tree, flags);
    } catch (const ApiSampleLossException& e) {
      return e.what();
    }
    return {};
  };
  const std::string loss = "Sample loss in '" + trv + "' detected.";

  session_.subscribe(trv);
  std::string thrown;
  for (int i = 0; i < 200 && thrown.empty(); ++i) thrown = pollOnce();
  EXPECT_NE(thrown.find(loss), std::string::npos) << thrown;
  ASSERT_TRUE(tree.contains(trv));
  EXPECT_NE(dynamic_cast<const vqData<TrvDemodulatorVectorData>*>(tree.at(trv).get()), nullptr);

  // The loss stays with the path, also when another path is unsubscribed.
  for (int i = 0; i < 3; ++i) EXPECT_NE(pollOnce().find(loss), std::string::npos) << "poll " << i;
  session_.unsubscribe("/dev8001/demods/0/sample");
  EXPECT_NE(pollOnce().find(loss), std::string::npos);

  // Unsubscribing the path forgets it: the next vector after subscribing again starts clean.
  session_.unsubscribe(trv);
  session_.subscribe(trv);
  EXPECT_EQ(pollOnce(), "");
  session_.unsubscribe(trv);
}

class SessionOldServerFeatures : public SimServerTest {
 protected:
  SessionOldServerFeatures() : SimServerTest(serverScenario("0.0.50000")) {
    session_.connect();
    EXPECT_FALSE(session_.connection().hasGetNodesSupport());
  }

  static std::vector<std::string> names(const std::vector<std::unique_ptr<VqNode>>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node->name());
    return out;
  }

  ClientSession session_{"127.0.0.1", port(), VQ_API_LEVEL6};
};

TEST_F(SessionOldServerFeatures, GetNodesByPollingEndsWithTheTaggedReplies) {
  LogCapture log;
  // Idle and overall time-outs far beyond any test's run: the call can only return because
  // every value and every tagged reply arrived.
  const auto nodes = session_.getNodesByPolling("/dev8001/sub,/DEV8002/INT", 0, 3'600'000, 3'600'000);
  EXPECT_EQ(names(nodes),
            (std::vector<std::string>{"/dev8001/sub/a", "/dev8001/sub/b/c", "/dev8001/sub/b/r", "/dev8002/int"}));
  EXPECT_DOUBLE_EQ(nodes[1]->lastValueAsDouble(), 2.5);
  EXPECT_EQ(log.count(Severity::error), 0u);
  EXPECT_EQ(log.count(Severity::warning), 0u);

  // Through getNodes with the time-outs it uses itself.
  EXPECT_EQ(names(session_.getNodes("/dev8001/int", 0)), std::vector<std::string>{"/dev8001/int"});
  EXPECT_EQ(log.count(Severity::warning), 0u);
}

TEST_F(SessionOldServerFeatures, GetNodesByPollingHonoursTheSettingsFlag) {
  EXPECT_EQ(names(session_.getNodesByPolling("/dev8001/sub", 8, 3'600'000, 3'600'000)),
            (std::vector<std::string>{"/dev8001/sub/a", "/dev8001/sub/b/c"}));
  EXPECT_EQ(names(session_.getNodes("/dev8001/sub", 8)),
            (std::vector<std::string>{"/dev8001/sub/a", "/dev8001/sub/b/c"}));
}

TEST_F(SessionOldServerFeatures, APathWithoutAValueIsNamedInTheWarning) {
  LogCapture log;
  const auto nodes = session_.getNodesByPolling("/dev8001/demods/9/sample,/dev8001/int", 0, 5000, 300);
  EXPECT_EQ(names(nodes), std::vector<std::string>{"/dev8001/int"});
  EXPECT_EQ(log.count(Severity::warning, "Unable to get node(s):"), 1u);
  EXPECT_TRUE(log.contains(Severity::warning, "Unable to get node(s):\n/dev8001/demods/9/sample"));
  EXPECT_EQ(log.count(Severity::error), 0u);
}

}  // namespace
}  // namespace orvane::test
