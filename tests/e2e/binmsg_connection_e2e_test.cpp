// BinmsgConnection over real TCP against the simserver program.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "binmsg/binmsg_connection.hpp"
#include "foundation/exceptions.hpp"
#include "samples/vq_event.hpp"
#include "device_scenarios.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {
namespace {

// The typed nodes and an empty AWG wave.
std::string scenario() {
  return dev8001Scenario("KORAX8", std::string(kTypedNodes) + R"(,
      "/awgs/0/waveform/waves/0": {"type": "vector", "element": "double", "value": []})");
}

class AgainstSimServer : public SimServerTest {
 protected:
  AgainstSimServer() : SimServerTest(scenario()) {}
  void SetUp() override { connection_.connect("127.0.0.1", port(), VQ_API_LEVEL6); }

  BinmsgConnection connection_;
};

TEST_F(AgainstSimServer, ConnectsAtEveryLevel) {
  for (const VQAPIVersion_enum level :
       {VQ_API_LEVEL0, VQ_API_LEVEL1, VQ_API_LEVEL4, VQ_API_LEVEL5, VQ_API_LEVEL6}) {
    SCOPED_TRACE(level);
    BinmsgConnection connection;
    connection.connect("127.0.0.1", port(), level);
    EXPECT_TRUE(connection.isConnected());
    EXPECT_FALSE(connection.isVrnServer());
    EXPECT_TRUE(connection.hasTransactionSupport());
    EXPECT_EQ(connection.getApiLevel(), level);
    EXPECT_EQ(connection.getIntegerData("/dev8001/int"), 5);
  }
}

TEST_F(AgainstSimServer, GetsAndSetsEveryValueType) {
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev8001/dbl"), 1.5);
  EXPECT_EQ(connection_.getComplexData("/dev8001/cpx"), std::complex<double>(1, 2));
  EXPECT_EQ(connection_.getBinaryData("/dev8001/txt"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(connection_.getBinaryData("/dev8001/raw"), (std::vector<std::uint8_t>{1, 2, 3}));

  EXPECT_EQ(connection_.setIntegerData("/dev8001/int", 17, SetValueMode::sync), 17);
  EXPECT_EQ(connection_.setDoubleData("/dev8001/dbl", 0.25, SetValueMode::set), 0.25);
  EXPECT_EQ(connection_.setComplexData("/dev8001/cpx", {3, -4}, SetValueMode::sync),
            std::complex<double>(3, -4));
  connection_.setStringData("/dev8001/txt", "hello", SetValueMode::set);
  connection_.setBinaryData("/dev8001/raw", {9, 8}, SetValueMode::set);

  EXPECT_EQ(connection_.getIntegerData("/dev8001/int"), 17);
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev8001/dbl"), 0.25);
  EXPECT_EQ(connection_.getComplexData("/dev8001/cpx"), std::complex<double>(3, -4));
  EXPECT_EQ(connection_.getBinaryData("/dev8001/txt"),
            (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(connection_.getBinaryData("/dev8001/raw"), (std::vector<std::uint8_t>{9, 8}));
  EXPECT_THROW(connection_.getDoubleData("/dev8001/nothere"), ClientException);
  EXPECT_EQ(connection_.getIntegerData("/dev8001/int"), 17);
}

TEST_F(AgainstSimServer, ListsNodes) {
  const auto nodes = connection_.listNodes("/dev8001/*", 7);
  EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev8001/demods/0/sample"), nodes.end());
  EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev8001/int"), nodes.end());
  EXPECT_NE(connection_.listNodesJson("/dev8001/int", 2).text.find("/dev8001/int"), std::string::npos);
  // The flags callers pass: the first level only, relative; and the unsubscribe's listing.
  EXPECT_EQ(connection_.listNodes("/dev8001/demods", 0), std::vector<std::string>{"0"});
  EXPECT_EQ(connection_.listNodes("/dev8001/demods", 39), std::vector<std::string>{"/dev8001/demods/0/sample"});
}

TEST_F(AgainstSimServer, SubscribedDemodulatorSamplesArriveThroughPoll) {
  connection_.subscribe("/dev8001/demods/0/sample");
  auto event = std::make_unique<VQEvent>();
  std::uint64_t samples = 0;
  for (int i = 0; i < 200 && samples < 100; ++i) {
    connection_.poll(*event, std::chrono::milliseconds(100));
    if (event->count == 0) continue;
    EXPECT_EQ(event->valueType, static_cast<std::uint32_t>(VQ_VALUE_TYPE_DEMOD_SAMPLE));
    EXPECT_STRCASEEQ(event->path, "/dev8001/demods/0/sample");
    samples += event->count;
  }
  EXPECT_GE(samples, 100u);
  const auto unsubscribed = connection_.unsubscribe("/dev8001/demods/0/sample");
  EXPECT_EQ(unsubscribed.size(), 1u);
}

TEST_F(AgainstSimServer, PollDataAndAsynchronousSubscriptionsArriveThroughPoll) {
  auto event = std::make_unique<VQEvent>();
  connection_.getValueAsPollData("/dev8001/int");
  connection_.poll(*event, std::chrono::milliseconds(1000));
  EXPECT_STREQ(event->path, "/DEV8001/INT");
  EXPECT_THROW(connection_.getValueAsPollData("/dev8001/nothere"), ApiNotFoundException);

  EXPECT_TRUE(connection_.asyncSubscribe("/dev8001/demods/0/sample", true, 7));
  bool sampled = false;
  for (int i = 0; i < 50 && !sampled; ++i) {
    connection_.poll(*event, std::chrono::milliseconds(100));
    sampled = event->valueType == static_cast<std::uint32_t>(VQ_VALUE_TYPE_DEMOD_SAMPLE);
  }
  EXPECT_TRUE(sampled);
  EXPECT_TRUE(connection_.asyncSubscribe("/dev8001/demods/0/sample", false, 8));
}

TEST_F(AgainstSimServer, UploadsAVectorOf3000DoublesAndReadsItBack) {
  std::vector<double> values(3000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i);
  connection_.setVector("/dev8001/awgs/0/waveform/waves/0", values.data(),
                        VQ_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(), SetValueMode::set);
  auto events = connection_.getNodes("/dev8001/awgs/0/waveform/waves/0", 0);
  ASSERT_FALSE(events.empty());
  auto event = std::make_unique<VQEvent>();
  events.front()->fill(*event);
  EXPECT_EQ(event->valueType, static_cast<std::uint32_t>(VQ_VALUE_TYPE_VECTOR_DATA));
  std::uint64_t total = 0;
  std::memcpy(&total, event->data + 16, sizeof total);
  EXPECT_EQ(total, 3000u);
}

TEST_F(AgainstSimServer, BulkGetReportsAPartialFailureAfterTheEnd) {
  const auto events = connection_.getNodes("/dev8001/int,/dev8001/dbl", 0);
  EXPECT_EQ(events.size(), 2u);
  try {
    connection_.getNodes("/dev8001/int,/dev8001/nothere", 0);
    FAIL() << "no failure reported";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(),
                 "Getting one or more nodes from the data server failed. Refer to the log file "
                 "for details.");
  }
  EXPECT_EQ(connection_.getNodes("/dev8001/int", 0).size(), 1u);
}

TEST_F(AgainstSimServer, TransactionsApplyAtTheirEnd) {
  connection_.beginTransaction();
  connection_.setIntegerData("/dev8001/int", 42, SetValueMode::transaction);
  connection_.setDoubleData("/dev8001/dbl", 4.5, SetValueMode::transaction);
  connection_.endTransaction();
  EXPECT_EQ(connection_.getIntegerData("/dev8001/int"), 42);
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev8001/dbl"), 4.5);
}

TEST_F(AgainstSimServer, SyncAndDeviceRequests) {
  connection_.setIntegerData("/dev8001/int", 7, SetValueMode::async);
  connection_.sync();
  connection_.echoDevice(DeviceSerial("dev8001"));
  connection_.updateDevices();
  EXPECT_EQ(connection_.getIntegerData("/dev8001/int"), 7);
}

}  // namespace
}  // namespace orvane::test
