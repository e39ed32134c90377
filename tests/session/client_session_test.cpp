#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/device_serial.hpp"
#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/vq_data.hpp"
#include "session/async_request_tracker.hpp"
#include "session/device_timestamps.hpp"
#include "session_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

const std::string kPath = "/dev1/sigouts/0/amplitude";
const std::vector<std::uint8_t> kBytes = {'a', 'b'};
const double kVector[3] = {0.1, 0.2, 0.3};

struct CommandCase {
  std::string name;
  std::function<void(ClientSession&)> run;
  std::string record;  // the one record the command logs
  std::string call;    // the one connection call it makes
};

std::string serialText() { return DeviceSerial("dev1").toString(); }

std::vector<CommandCase> commandTable() {
  const std::string p = kPath;
  return {
      {"getDouble", [](ClientSession& s) { s.getDouble("/dev1/a"); }, "basic 256 /dev1/a", "getDoubleData /dev1/a"},
      {"getInt", [](ClientSession& s) { s.getInt("/dev1/i"); }, "basic 512 /dev1/i", "getIntegerData /dev1/i"},
      {"getByte", [](ClientSession& s) { s.getByte("/dev1/b"); }, "basic 1024 /dev1/b", "getBinaryData /dev1/b"},
      {"getString", [](ClientSession& s) { s.getString("/dev1/b"); }, "basic 2048 /dev1/b", "getBinaryData /dev1/b"},
      {"getSample", [](ClientSession& s) { s.getSample("/dev1/demods/0/sample"); }, "basic 4096 /dev1/demods/0/sample",
       "getSample /dev1/demods/0/sample 64 3"},
      {"getDioSample", [](ClientSession& s) { s.getDioSample("/dev1/dios/0/input"); }, "basic 8192 /dev1/dios/0/input",
       "getSample /dev1/dios/0/input 16 6"},
      {"getAuxInSample", [](ClientSession& s) { s.getAuxInSample("/dev1/auxins/0/sample"); },
       "basic 16384 /dev1/auxins/0/sample", "getSample /dev1/auxins/0/sample 24 5"},
      {"getComplex", [](ClientSession& s) { s.getComplex("/dev1/c"); }, "basic 32768 /dev1/c", "getComplexData /dev1/c"},
      {"listNodes", [](ClientSession& s) { s.listNodes("/dev1/*", 3); }, "unsigned 65536 /dev1/* 3",
       "listNodes /dev1/* 3"},
      {"listNodesJson", [](ClientSession& s) { s.listNodesJson("/dev1/*", 3); }, "unsigned 65536 /dev1/* 3",
       "listNodesJson /dev1/* 3"},
      {"subscribe", [p](ClientSession& s) { s.subscribe(p); }, "basic 131072 " + p, "subscribe " + p},
      {"asyncSubscribe", [p](ClientSession& s) { s.asyncSubscribe(p, 5); }, "basic 131072 " + p,
       "asyncSubscribe " + p + " on tag 5"},
      {"unsubscribe", [p](ClientSession& s) { s.unsubscribe(p); }, "basic 262144 " + p, "unsubscribe " + p},
      {"asyncUnsubscribe", [p](ClientSession& s) { s.asyncUnsubscribe(p, 6); }, "basic 262144 " + p,
       "asyncSubscribe " + p + " off tag 6"},
      {"getAsEvent", [p](ClientSession& s) { s.getAsEvent(p); }, "basic 524288 " + p, "getValueAsPollData " + p},
      {"asyncGetAsEvent", [p](ClientSession& s) { s.asyncGetAsEvent(p, 7); }, "basic 524288 " + p,
       "asyncGetValueAsPollData " + p + " tag 7"},
      {"setDouble", [p](ClientSession& s) { s.setDouble(p, 1.5); }, "double 1 " + p + " 1.5",
       "setDoubleData " + p + " 1.500000 mode 0"},
      {"asyncSetDouble", [p](ClientSession& s) { s.asyncSetDouble(p, 1.5); }, "double 1 " + p + " 1.5",
       "setDoubleData " + p + " 1.500000 mode 2"},
      {"syncSetDouble", [p](ClientSession& s) { s.syncSetDouble(p, 1.5); }, "double 16 " + p + " 1.5",
       "setDoubleData " + p + " 1.500000 mode 1"},
      {"transactionalSetDouble", [p](ClientSession& s) { s.transactionalSetDouble(p, 1.5); },
       "item double 1073741826 " + p + " 1.5", "setDoubleData " + p + " 1.500000 mode 3"},
      {"setInt", [p](ClientSession& s) { s.setInt(p, 7); }, "long 2 " + p + " 7", "setIntegerData " + p + " 7 mode 0"},
      {"asyncSetInt", [p](ClientSession& s) { s.asyncSetInt(p, 7); }, "long 2 " + p + " 7",
       "setIntegerData " + p + " 7 mode 2"},
      {"syncSetInt", [p](ClientSession& s) { s.syncSetInt(p, 7); }, "long 32 " + p + " 7",
       "setIntegerData " + p + " 7 mode 1"},
      {"transactionalSetInt", [p](ClientSession& s) { s.transactionalSetInt(p, 7); },
       "item long 1073741826 " + p + " 7", "setIntegerData " + p + " 7 mode 3"},
      {"setByte", [p](ClientSession& s) { s.setByte(p, kBytes); }, "string 4 " + p + " ab",
       "setBinaryData " + p + " 2 bytes mode 0"},
      {"asyncSetByte", [p](ClientSession& s) { s.asyncSetByte(p, kBytes); }, "string 4 " + p + " ab",
       "setBinaryData " + p + " 2 bytes mode 2"},
      {"syncSetByte", [p](ClientSession& s) { s.syncSetByte(p, kBytes); }, "string 4 " + p + " ab",
       "setBinaryData " + p + " 2 bytes mode 1"},
      {"transactionalSetByte", [p](ClientSession& s) { s.transactionalSetByte(p, kBytes); },
       "string 1073741826 " + p + " ab", "setBinaryData " + p + " 2 bytes mode 3"},
      {"setString", [p](ClientSession& s) { s.setString(p, "v"); }, "string 8 " + p + " v",
       "setStringData " + p + " v mode 0"},
      {"asyncSetString", [p](ClientSession& s) { s.asyncSetString(p, "v"); }, "string 8 " + p + " v",
       "setStringData " + p + " v mode 2"},
      {"syncSetString", [p](ClientSession& s) { s.syncSetString(p, "v"); }, "string 8 " + p + " v",
       "setStringData " + p + " v mode 1"},
      {"setComplex", [p](ClientSession& s) { s.setComplex(p, {1, 2}); }, "complex 268435456 " + p + " (1,2)",
       "setComplexData " + p + " mode 0"},
      {"transactionalSetComplex", [p](ClientSession& s) { s.transactionalSetComplex(p, {1, 2}); },
       "item complex 1073741826 " + p + " (1,2)", "setComplexData " + p + " mode 3"},
      {"setVector", [p](ClientSession& s) { s.setVector(p, kVector, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 3); },
       "vector 536870912 " + p + " 5x3", "setVector " + p + " type 5 count 3 mode 0"},
      {"transactionalSetVector",
       [p](ClientSession& s) { s.transactionalSetVector(p, kVector, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 3); },
       "item vector 1073741826 " + p + " 5x3", "setVector " + p + " type 5 count 3 mode 3"},
      {"beginTransaction", [](ClientSession& s) { s.beginTransaction(); }, "begin 1073741824", "beginTransaction"},
      {"endTransaction", [](ClientSession& s) { s.endTransaction(); }, "basic 1073741825", "endTransaction"},
      {"sync", [](ClientSession& s) { s.sync(); }, "basic 33554432", "sync"},
      {"echoDevice", [](ClientSession& s) { s.echoDevice("dev1"); }, "basic 67108864", "echoDevice " + serialText()},
      {"connectDevice", [](ClientSession& s) { s.connectDevice("dev1", "1GbE", "x"); }, "string 8388608 dev1 1GbE",
       "connectDevice " + serialText() + " 2 x"},
      {"disconnectDevice", [](ClientSession& s) { s.disconnectDevice("dev1"); }, "basic 16777216 dev1",
       "disconnectDevice " + serialText()},
      {"updateDevices", [](ClientSession& s) { s.updateDevices(); }, "basic 1048576", "updateDevices"},
  };
}

class ClientSessionTest : public SessionTest {
 protected:
  ClientSessionTest() {
    fake->doubles["/dev1/a"] = 2.5;
    fake->integers["/dev1/i"] = 3;
  }
};

TEST_F(ClientSessionTest, EveryCommandLogsItsRecordBeforeItsOneConnectionCall) {
  connect();
  for (const CommandCase& c : commandTable()) {
    SCOPED_TRACE(c.name);
    sink.records.clear();
    fake->calls.clear();
    c.run(*session);
    EXPECT_EQ(sink.records, std::vector<std::string>{c.record});
    EXPECT_EQ(fake->calls, std::vector<std::string>{c.call});
  }
}

TEST_F(ClientSessionTest, AFailingCommandIsStillLogged) {
  EXPECT_THROW(session->getDouble("/dev1/missing"), ApiNotFoundException);
  EXPECT_EQ(sink.records, std::vector<std::string>{"basic 256 /dev1/missing"});
}

TEST_F(ClientSessionTest, DeviceCommandsDoNothingWithoutALink) {
  for (const std::string name : {"connectDevice", "disconnectDevice", "updateDevices"}) {
    SCOPED_TRACE(name);
    for (const CommandCase& c : commandTable()) {
      if (c.name == name) c.run(*session);
    }
    EXPECT_TRUE(sink.records.empty());
    EXPECT_TRUE(fake->calls.empty());
  }
}

TEST_F(ClientSessionTest, WithoutTransactionSupportTransactionalSetsAreExactlyThePlainSets) {
  connect();
  fake->transactions = false;
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"transactionalSetDouble", "setDouble"},   {"transactionalSetInt", "setInt"},
      {"transactionalSetByte", "setByte"},       {"transactionalSetComplex", "setComplex"},
      {"transactionalSetVector", "setVector"}};
  const auto table = commandTable();
  const auto find = [&](const std::string& name) {
    return *std::find_if(table.begin(), table.end(), [&](const CommandCase& c) { return c.name == name; });
  };
  for (const auto& [transactional, plain] : pairs) {
    SCOPED_TRACE(transactional);
    sink.records.clear();
    fake->calls.clear();
    find(transactional).run(*session);
    EXPECT_EQ(sink.records, std::vector<std::string>{find(plain).record});
    EXPECT_EQ(fake->calls, std::vector<std::string>{find(plain).call});
  }
  sink.records.clear();
  fake->calls.clear();
  session->beginTransaction();
  session->endTransaction();
  EXPECT_TRUE(sink.records.empty());
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(ClientSessionTest, FeatureCodesAreMaskedInTheLogButSentUnchanged) {
  const std::string masked(
      "XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX");
  ASSERT_EQ(masked.size(), 80u);
  for (const std::string path : {"/dev1/features/code", "/DEV1/FEATURES/CODE", "/dev1/Features/Code"}) {
    SCOPED_TRACE(path);
    sink.records.clear();
    fake->calls.clear();
    session->setString(path, "SECRET");
    session->asyncSetString(path, "SECRET");
    session->syncSetString(path, "SECRET");
    session->setByte(path, kBytes);
    session->syncSetByte(path, kBytes);
    session->setDouble(path, 4);
    ASSERT_EQ(sink.records.size(), 6u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(sink.records[i].substr(sink.records[i].size() - 80), masked);
      EXPECT_EQ(sink.records[i].find("SECRET"), std::string::npos);
    }
    EXPECT_EQ(sink.records[5], "double 1 " + path + " 4");
    EXPECT_NE(fake->calls[0].find("SECRET"), std::string::npos);
  }
}

TEST_F(ClientSessionTest, SyncSetsReturnTheAcknowledgedValueOrTheValueSent) {
  EXPECT_DOUBLE_EQ(session->syncSetDouble(kPath, 1.5), 1.5);
  EXPECT_EQ(session->syncSetInt(kPath, 7), 7);
  fake->acknowledgedDouble = 1.25;
  fake->acknowledgedInt = 6;
  EXPECT_DOUBLE_EQ(session->syncSetDouble(kPath, 1.5), 1.25);
  EXPECT_EQ(session->syncSetInt(kPath, 7), 6);
}

TEST_F(ClientSessionTest, RefusalsUseTheirExactTexts) {
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { session->getSample("/dev1/dios/0/input"); }),
            "getSample is only supported for demod samples.");
  EXPECT_EQ(sink.records, std::vector<std::string>{"basic 4096 /dev1/dios/0/input"});
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_NO_THROW(session->getSample("/DEV1/DEMODS/0/SAMPLE"));

  sink.records.clear();
  EXPECT_EQ(thrownMessage<VQException>([&] { session->poll(-0.5, 10, 0); }), "Recording time must be positive.");
  EXPECT_TRUE(sink.records.empty());
  EXPECT_EQ(fake->polls, 0u);

  EXPECT_EQ(thrownMessage<VQAPIException>([&] { session->getTimeBase("/foo/bar"); }),
            "Could not extract base path from '/foo/bar'.");
  EXPECT_EQ(thrownMessage<VQException>([&] { session->getDeviceFamilyFromPath("/dev*/a"); }),
            "Device ID must not contain wildcards.");
}

TEST_F(ClientSessionTest, ConnectLogsTheServerAndIsSkippedWhileLinked) {
  session->connect();
  EXPECT_EQ(fake->calls, std::vector<std::string>{"connect localhost:8004 level 6"});
  EXPECT_EQ(sink.records, std::vector<std::string>{"server localhost:8004 level 6"});

  session->deviceTimestamps().findOrInsert("dev1");
  fake->calls.clear();
  sink.records.clear();
  session->connect();
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_TRUE(sink.records.empty());
  EXPECT_EQ(session->deviceTimestamps().entries().size(), 1u);

  session->disconnect();
  session->connect();
  EXPECT_TRUE(session->deviceTimestamps().entries().empty());
}

TEST_F(ClientSessionTest, ConnectFailuresBecomeMessagesNamingTheServer) {
  const std::string refused =
      "Could not connect to a Orvane data server on host 'localhost' and port 8004. Make sure that the server is "
      "running, host / port names are correct, API / DataServer versions match.";
  const struct {
    std::string name;
    std::exception_ptr failure;
    std::string message;
  } cases[] = {
      {"level", std::make_exception_ptr(ApiLevelException()),
       "Unsupported API level for specified server on host 'localhost' and port 8004. Make sure that the selected "
       "API level 6 is supported."},
      {"connection", std::make_exception_ptr(ApiConnectionException()), refused},
      // What the automatic connection throws when neither protocol connects: a plain client
      // exception, which is not the connection class and so keeps its text.
      {"connection as a plain client error", std::make_exception_ptr(ClientException(ApiConnectionException())),
       refused + " " + ClientException(ApiConnectionException()).what()},
      {"other client error", std::make_exception_ptr(ApiCommandException()),
       refused + " " + ApiCommandException().what()},
      {"other", std::make_exception_ptr(std::runtime_error("greeting not recognised")),
       refused + " greeting not recognised"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->connectFailure = c.failure;
    fake->calls.clear();
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { session->connect(); }), c.message);
    // The flag stays set, so disconnect still closes the connection.
    session->disconnect();
    EXPECT_EQ(fake->calls.back(), "disconnect");
  }
}

TEST_F(ClientSessionTest, DisconnectAndDestructionCloseOnlyAfterConnect) {
  session->disconnect();
  EXPECT_TRUE(fake->calls.empty());
  session->connect();
  FakeConnection* connection = fake;
  session->disconnect();
  EXPECT_EQ(connection->calls.back(), "disconnect");
  session->disconnect();
  EXPECT_EQ(std::count(connection->calls.begin(), connection->calls.end(), "disconnect"), 1);
}

TEST_F(ClientSessionTest, CloneIsUnconnectedWithoutSinkOrCaches) {
  connect();
  session->getTimeBase("/dev1/a");
  auto copy = session->clone();
  EXPECT_FALSE(copy->connection().isConnected());
  EXPECT_EQ(copy->getHost(), "localhost");
  EXPECT_EQ(copy->getPort(), 8004);
  EXPECT_EQ(copy->getApiLevel(), VQ_API_LEVEL6);
  sink.records.clear();
  copy->connect();
  copy->getDouble("/dev1/system/properties/timebase");
  EXPECT_TRUE(sink.records.empty());
}

TEST_F(ClientSessionTest, TagsCountFromOne) {
  EXPECT_EQ(session->nextTag(), 1u);
  EXPECT_EQ(session->nextTag(), 2u);
  EXPECT_EQ(session->nextTag(), 3u);
}

TEST_F(ClientSessionTest, TimeBasesAreReadOncePerBasePathAsWritten) {
  const struct {
    std::string path;
    double timeBase;
    std::vector<std::string> reads;
  } cases[] = {
      {"/dev1/demods/0/sample", 1.0 / 60e6, {"getDoubleData /dev1/system/properties/timebase"}},
      {"/dev1/oscs/0/freq", 1.0 / 60e6, {}},
      {"/DEV1/oscs/0/freq", 1.0 / 60e6, {"getDoubleData /dev1/system/properties/timebase"}},
      {"/session/x", 1.0 / 60e6, {"getDoubleData /vq/clockbase"}},
      {"/vq/y", 1.0 / 60e6, {"getDoubleData /vq/clockbase"}},
      {"/vq/z", 1.0 / 60e6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fake->calls.clear();
    EXPECT_DOUBLE_EQ(session->getTimeBase(c.path), c.timeBase);
    EXPECT_EQ(fake->calls, c.reads);
  }
  EXPECT_EQ(sink.records[0], "basic 256 /dev1/system/properties/timebase");
}

TEST_F(ClientSessionTest, TimeBasePathsStartWithTheServerTheSessionOrADevice) {
  fake->doubles["/dev12/system/properties/timebase"] = 1.0 / 1.8e9;
  const struct {
    std::string path;
    std::vector<std::string> reads;  // empty: refused, nothing read
  } cases[] = {
      {"/dev12/", {"getDoubleData /dev12/system/properties/timebase"}},
      {"/DEV1/demods/0/sample", {"getDoubleData /dev1/system/properties/timebase"}},
      {"/vq/", {"getDoubleData /vq/clockbase"}},
      {"/session/x", {"getDoubleData /vq/clockbase"}},
      {"", {}},
      {"dev1/a", {}},
      {"/dev/a", {}},
      {"/dev1", {}},
      {"/dev1x/a", {}},
      {"/vq", {}},
      {"/vqx/a", {}},
      {"/sessions/a", {}},
      {"//dev1/a", {}},
      {"/dev1/a\nb", {}},
      {"/vq/a\rb", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh session each time, so that no base path is cached.
    auto fresh = session->clone();
    auto* connection = dynamic_cast<FakeConnection*>(&fresh->connection());
    ASSERT_NE(connection, nullptr);
    connection->doubles = fake->doubles;
    fresh->connect();
    connection->calls.clear();
    if (c.reads.empty()) {
      EXPECT_EQ(thrownMessage<VQAPIException>([&] { fresh->getTimeBase(c.path); }),
                "Could not extract base path from '" + c.path + "'.");
    } else {
      EXPECT_NO_THROW(fresh->getTimeBase(c.path));
    }
    EXPECT_EQ(connection->calls, c.reads);
  }
}

TEST_F(ClientSessionTest, MaxDemodRateIsCachedPerDevice) {
  EXPECT_DOUBLE_EQ(session->getMaxDemodRate("/dev1/demods/0/sample"), 14e6);
  EXPECT_DOUBLE_EQ(session->getMaxDemodRate("/DEV1/demods/1/sample"), 14e6);
  EXPECT_EQ(fake->calls, std::vector<std::string>{"getDoubleData /dev1/system/properties/maxdemodrate"});
  EXPECT_THROW(session->getMaxDemodRate("/vq/x"), VQIllegalPathException);
}

TEST_F(ClientSessionTest, DeviceFamilyIsReadThroughTheSessionEveryTime) {
  EXPECT_EQ(session->getDeviceFamilyFromPath("/dev1/sigouts/0/on"), "KORAX");
  EXPECT_EQ(session->getDeviceFamilyFromPath("dev1"), "KORAX");
  EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "getBinaryData /dev1/features/devtype"), 2);
  fake->calls.clear();
  EXPECT_EQ(session->getDeviceFamilyFromPath("/vq/x"), "");
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(ClientSessionTest, OwnAsynchronousRequestsAreTrackedAndTheirRepliesMatched) {
  connect();
  LogCapture log;
  EXPECT_TRUE(session->asyncSubscribe("/dev1/demods/0/sample", 11));
  EXPECT_TRUE(session->asyncGetAsEvent("/dev1/oscs/0/freq", 12));
  EXPECT_EQ(session->requestTracker().size(), 2u);
  fake->events.push_back(asyncReplyEvent("/dev1/demods/0/sample", 12, 0, 11));
  fake->events.push_back(asyncReplyEvent("/dev1/oscs/0/freq", 6, 0, 12));
  CoreNodeTree tree;
  session->pollAndAppend(0, 0, tree, 0);
  session->pollAndAppend(0, 0, tree, 0);
  EXPECT_TRUE(session->requestTracker().empty());
  EXPECT_EQ(log.count(logging::Severity::error), 0u);

  fake->asyncReplies = false;  // carried out synchronously: no reply will come
  EXPECT_FALSE(session->asyncUnsubscribe("/dev1/demods/0/sample", 13));
  EXPECT_TRUE(session->requestTracker().empty());

  fake->events.push_back(asyncReplyEvent("/DEV1/X", 6, 0, 99));
  session->pollAndAppend(0, 0, tree, 0);
  EXPECT_TRUE(log.contains(logging::Severity::error, "ASYNC: no request tracking with tag=99, cmd=6 on path '/DEV1/X'."));
}

TEST_F(ClientSessionTest, RepliesNamingANodeOfThePollStayOutOfItsValues) {
  connect();
  LogCapture log;
  EXPECT_TRUE(session->asyncGetAsEvent("/dev1/oscs/0/freq", 21));
  EXPECT_TRUE(session->asyncSubscribe("/dev2/demods/0/sample", 22));
  // The value before its reply; the reply of a device without time base before any value.
  fake->events.push_back(doubleEvent("/dev1/oscs/0/freq", 100, 1.5));
  fake->events.push_back(asyncReplyEvent("/dev1/oscs/0/freq", 6, 0, 21));
  fake->events.push_back(asyncReplyEvent("/dev2/demods/0/sample", 12, 0, 22));
  fake->events.push_back(doubleEvent("/dev1/oscs/0/freq", 200, 2.5));
  CoreNodeTree tree;
  for (int i = 0; i < 4; ++i) session->pollAndAppend(0, 0, tree, 0);

  EXPECT_TRUE(session->requestTracker().empty());
  EXPECT_EQ(log.count(logging::Severity::error), 0u);
  EXPECT_EQ(log.count(logging::Severity::warning), 0u);
  ASSERT_EQ(tree.size(), 1u);
  const auto* freq = dynamic_cast<const vqData<CoreDouble>*>(tree.at("/dev1/oscs/0/freq").get());
  ASSERT_NE(freq, nullptr);
  EXPECT_EQ(freq->chunks().back()->data.size(), 2u);
  EXPECT_DOUBLE_EQ(freq->lastValueAsDouble(), 2.5);
}

TEST_F(ClientSessionTest, LazyDeviceTypesOfTheSessionFailCleanlyOnceItIsGone) {
  LazyDeviceType type(*session, "dev1");
  session.reset();
  EXPECT_THROW(type.get(), VQAPIException);
}

}  // namespace
}  // namespace orvane::test
