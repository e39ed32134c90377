// What a client session needs of the simulated server, seen through BinmsgConnection over
// real TCP: scope shots reassembled by poll, tagged replies to asynchronous requests,
// wildcard subscriptions that pick up a device added later, and the request counts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "binmsg/binmsg_connection.hpp"
#include "foundation/testing/eventually.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vq_event.hpp"
#include "simserver/scope_shots.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {
namespace {

const char* const kScenario = R"({
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "clockbase": 1e8,
    "nodes": {
      "/int": 5,
      "/scopes/0/wave": {"type": "scope", "channels": 1, "length": 2048, "frame": 256,
                         "framespermessage": 3, "period": 0.05},
      "/scopes/1/wave": {"type": "scope", "channels": 2, "length": 1024, "frame": 128,
                         "framespermessage": 2, "period": 0.05}
    }
  }]
})";

class SimServerForSessions : public SimServerTest {
 protected:
  SimServerForSessions() : SimServerTest(kScenario) {}

  void connect(VQAPIVersion_enum level = VQ_API_LEVEL6) { connection_.connect("127.0.0.1", port(), level); }

  // Polls until an event of `valueType` arrives; false after many empty polls.
  bool pollFor(std::uint32_t valueType) {
    const auto arrived = [&] {
      connection_.poll(*event_, std::chrono::milliseconds(100));
      return event_->count != 0 && event_->valueType == valueType;
    };
    return orvane::testing::eventually(arrived, std::chrono::seconds(10), std::chrono::milliseconds(0));
  }

  template <class T>
  T field(std::size_t offset) const {
    T value;
    std::memcpy(&value, event_->data + offset, sizeof value);
    return value;
  }

  std::string text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = connection_.getBinaryData(path);
    return std::string(bytes.begin(), bytes.end());
  }

  BinmsgConnection connection_;
  std::unique_ptr<VQEvent> event_ = std::make_unique<VQEvent>();
};

TEST_F(SimServerForSessions, ScopeShotsSpreadOverMessagesArriveWholeThroughPoll) {
  struct Case {
    const char* path;
    VQAPIVersion_enum level;
    std::uint32_t valueType;
    std::uint32_t channels;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"/dev8001/scopes/0/wave", VQ_API_LEVEL6, VQ_VALUE_TYPE_SCOPE_WAVE_EX, 1, 2048},
      {"/dev8001/scopes/1/wave", VQ_API_LEVEL6, VQ_VALUE_TYPE_SCOPE_WAVE_EX, 2, 1024},
      {"/dev8001/scopes/1/wave", VQ_API_LEVEL4, VQ_VALUE_TYPE_SCOPE_WAVE, 2, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at level " + std::to_string(c.level));
    connect(c.level);
    connection_.subscribe(c.path);
    std::uint32_t previousSequence = 0;
    for (int shot = 0; shot < 2; ++shot) {
      ASSERT_TRUE(pollFor(c.valueType));
      EXPECT_STRCASEEQ(event_->path, c.path);
      const CoreScopeWave wave(*event_, 1e-8, true);
      EXPECT_EQ(wave.enabledchannels, c.channels);
      EXPECT_EQ(wave.samplecount, c.length);
      EXPECT_EQ(wave.totalsamples, c.length);
      EXPECT_EQ(wave.blockmarker, 1);
      EXPECT_EQ(wave.flags & 1, 0) << "nothing lost or zero-filled";
      EXPECT_EQ(wave.firstsampletimestamp, wave.triggertimestamp) << "the trigger is on the first sample";
      if (shot > 0) {
        EXPECT_GT(wave.sequencenumber, previousSequence);
      }
      previousSequence = wave.sequencenumber;
      ASSERT_EQ(wave.int16Samples.size(), std::size_t{c.length} * c.channels);
      for (std::uint32_t i = 0; i < c.length; ++i) {
        for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
          ASSERT_EQ(wave.int16Samples[i * c.channels + channel], sim::scopeSample(channel, i))
              << "channel " << channel << ", sample " << i;
        }
      }
    }
    connection_.unsubscribe(c.path);
    connection_.disconnect();
  }
}

TEST_F(SimServerForSessions, AsynchronousRequestsAreAnsweredThroughPoll) {
  struct Case {
    const char* name;
    bool subscribe;
    const char* path;
    std::uint16_t command;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"subscribe", true, "/dev8001/int", 12, 0},
      {"unsubscribe", false, "/dev8001/int", 14, 0},
      {"subscribe to nothing", true, "/dev8001/nothing", 12, 0x4003},
      {"subscribe on an absent device", true, "/dev9/int", 12, 0x801B},
  };
  connect();
  std::uint32_t tag = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(connection_.asyncSubscribe(c.path, c.subscribe, ++tag));
    ASSERT_TRUE(pollFor(VQ_VALUE_TYPE_ASYNC_REPLY));
    EXPECT_EQ(event_->count, 1u);
    EXPECT_STRCASEEQ(event_->path, c.path);
    EXPECT_EQ(field<std::uint16_t>(16), c.command);
    EXPECT_EQ(field<std::uint16_t>(18), c.result);
    EXPECT_EQ(field<std::uint32_t>(20), tag);
  }
  EXPECT_TRUE(connection_.asyncGetValueAsPollData("/dev8001/int", 7));
  ASSERT_TRUE(pollFor(VQ_VALUE_TYPE_TIMESTAMPED_INTEGER));
  ASSERT_TRUE(pollFor(VQ_VALUE_TYPE_ASYNC_REPLY));
  EXPECT_EQ(field<std::uint16_t>(16), 6);
  EXPECT_EQ(field<std::uint32_t>(20), 7u);
}

TEST_F(SimServerForSessions, AWildcardSubscriptionDeliversADeviceAddedLater) {
  connect();
  connection_.subscribe("/dev*/int");
  connection_.setStringData("/sim/devices/add", R"({"id": "dev8100", "type": "KORAX4", "nodes": {"/int": 1}})",
                            SetValueMode::set);
  connection_.setIntegerData("/dev8100/int", 42, SetValueMode::set);
  ASSERT_TRUE(pollFor(VQ_VALUE_TYPE_TIMESTAMPED_INTEGER));
  EXPECT_STRCASEEQ(event_->path, "/dev8100/int");
  EXPECT_EQ(field<std::int64_t>(8), 42);

  connection_.unsubscribe("/dev*/int");
  connection_.setStringData("/sim/devices/remove", "dev8100", SetValueMode::set);
}

TEST_F(SimServerForSessions, RequestCountsShowHowOftenAClientReadANode) {
  connect();
  connection_.setIntegerData("/sim/requests/reset", 1, SetValueMode::set);
  const char* const timeBase = "/dev8001/system/properties/timebase";
  EXPECT_DOUBLE_EQ(connection_.getDoubleData(timeBase), 1e-8);
  EXPECT_DOUBLE_EQ(connection_.getDoubleData(timeBase), 1e-8);
  const auto counts = nlohmann::json::parse(text("/sim/requests/counts"));
  EXPECT_EQ(counts.at(timeBase).at("get"), 2);
  EXPECT_EQ(counts.size(), 1u);
}

}  // namespace
}  // namespace orvane::test
