// Requests and replies of a BinmsgConnection against a scripted server: gets, sets, listings,
// wrong and late replies, vector upload, bulk get, poll, transactions and sync.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "binmsg_connection_fake_server.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"

namespace orvane::test {
namespace {

constexpr const char* kPath = "/dev1/demods/0/rate";

Bytes statusBytes(std::uint32_t status) {
  Bytes out;
  put32(out, status);
  return out;
}

// Answers a get of kPath with the given value message, every other get with status 0.
FakeServer::Responder answerGets(Bytes value) {
  return [value](FakeServer& server, const Request& request) {
    if (request.type != 4) return;
    if (request.text() != kPath) {
      server.reply(6, request.reference, statusBytes(0));
      return;
    }
    server.reply(6, request.reference, statusBytes(1));
    server.reply(15, request.reference, value);
  };
}

class Connected : public ::testing::Test {
 protected:
  void start(FakeServer::Responder responder, BinmsgTimeouts timeouts = {}) {
    server_ = std::make_unique<FakeServer>(std::move(responder));
    connection_ = std::make_unique<BinmsgConnection>(timeouts);
    connection_->connect("127.0.0.1", server_->port(), VQ_API_LEVEL6);
  }
  void TearDown() override {
    connection_.reset();
    server_.reset();
  }
  std::unique_ptr<FakeServer> server_;
  std::unique_ptr<BinmsgConnection> connection_;
};

struct NumericGetCase {
  const char* name;
  std::uint16_t valueType;
  Bytes data;
  double asDouble;
  std::int64_t asInteger;
};

TEST_F(Connected, NumericGetsConvertBetweenDoubleAndInteger) {
  Bytes timedInteger;
  put64(timedInteger, 99);
  put64(timedInteger, static_cast<std::uint64_t>(-7));
  const NumericGetCase cases[] = {
      {"double 2.9", 1, doubleBytes(2.9), 2.9, 2},
      {"double -2.9", 1, doubleBytes(-2.9), -2.9, -2},
      {"timestamped integer", 33, timedInteger, -7.0, -7},
  };
  for (const NumericGetCase& c : cases) {
    SCOPED_TRACE(c.name);
    start(answerGets(valuePayload(c.valueType, 1, kPath, c.data)));
    EXPECT_DOUBLE_EQ(connection_->getDoubleData(kPath), c.asDouble);
    EXPECT_EQ(connection_->getIntegerData(kPath), c.asInteger);
    TearDown();
  }
}

TEST_F(Connected, GetErrorsLeaveTheConnectionUsable) {
  start(answerGets(valuePayload(1, 1, kPath, doubleBytes(1.5))));
  EXPECT_THROW(connection_->getDoubleData("/dev1/missing"), ApiNotFoundException);
  EXPECT_THROW(connection_->getComplexData(kPath), VQException);
  EXPECT_THROW(connection_->getBinaryData(kPath), VQException);
  double sample[8];
  EXPECT_THROW(connection_->getSample(kPath, sample, 64, 3), ApiNotFoundException);
  EXPECT_DOUBLE_EQ(connection_->getDoubleData(kPath), 1.5);
}

TEST_F(Connected, WrongReplyTypeIsACommandError) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 17) server.reply(14, request.reference);
    if (request.type == 4) answerGets(valuePayload(2, 1, kPath, doubleBytes(0)))(server, request);
  });
  EXPECT_THROW(connection_->updateDevices(), ApiCommandException);
  EXPECT_NO_THROW(connection_->getIntegerData(kPath));
}

TEST_F(Connected, ErrorReplyToAnotherRequestSurfacesInTheNextWait) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 8) {
      server.reply(16, request.reference, errorPayload(0x4010, "refused"));
    }
    if (request.type == 17) server.reply(18, request.reference);
  });
  EXPECT_EQ(connection_->setDoubleData(kPath, 1.0, SetValueMode::async), std::nullopt);
  // The first wait reads the error reply only after its scan; the next wait reports it.
  EXPECT_NO_THROW(connection_->updateDevices());
  try {
    connection_->updateDevices();
    FAIL() << "the foreign error reply was not reported";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x4010);
  }
  EXPECT_NO_THROW(connection_->updateDevices());
}

TEST_F(Connected, LateReplyTimesOutAndIsNeverTakenByALaterCommand) {
  std::atomic<int> gets = 0;
  start([&gets](FakeServer& server, const Request& request) {
    if (request.type != 4) return;
    if (++gets == 1) return;  // the first get is answered late, together with the second
    server.reply(6, static_cast<std::uint16_t>(request.reference - 1), statusBytes(1));
    server.reply(15, static_cast<std::uint16_t>(request.reference - 1),
                 valuePayload(1, 1, kPath, doubleBytes(1.0)));
    answerGets(valuePayload(1, 1, kPath, doubleBytes(2.0)))(server, request);
  }, shortTimeouts());
  EXPECT_THROW(connection_->getDoubleData(kPath), ApiTimeoutException);
  EXPECT_DOUBLE_EQ(connection_->getDoubleData(kPath), 2.0);
}

TEST_F(Connected, NumericSetsReturnTheAcknowledgedValueOfTheSameType) {
  struct Case {
    const char* name;
    Bytes replyValue;
    std::optional<double> expected;
  } cases[] = {
      {"double reply", valuePayload(1, 1, kPath, doubleBytes(0.25)), 0.25},
      {"integer reply to a double set", valuePayload(2, 1, kPath, Bytes(8, 0)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start([&c](FakeServer& server, const Request& request) {
      server.reply(10, request.reference, statusBytes(1));
      server.reply(15, request.reference, c.replyValue);
    });
    EXPECT_EQ(connection_->setDoubleData(kPath, 0.3, SetValueMode::set), c.expected);
    EXPECT_EQ(connection_->setDoubleData(kPath, 0.3, SetValueMode::sync), c.expected);
    const auto types = server_->requests();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].type, 8);
    EXPECT_EQ(types[1].type, 20);
    TearDown();
  }
}

TEST_F(Connected, BinarySetStatusMapsToExceptions) {
  struct Case {
    std::uint32_t status;
    std::int64_t echoedLength;
    std::int32_t code;  // 0: success
  } cases[] = {{1, 5, 0}, {1, 4, VQ_ERROR_SERVER_INTERNAL}, {3, 5, 0x4005}, {0, 5, 0x4003}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    start([&c](FakeServer& server, const Request& request) {
      server.reply(10, request.reference, statusBytes(c.status));
      Bytes length;
      put64(length, static_cast<std::uint64_t>(c.echoedLength));
      server.reply(15, request.reference, valuePayload(2, 1, kPath, length));
    });
    try {
      connection_->setStringData(kPath, "hello", SetValueMode::set);
      EXPECT_EQ(c.code, 0);
    } catch (const ClientException& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
    TearDown();
  }
}

TEST_F(Connected, ListNodesLowerCasesAndSplitsTheReply) {
  start([](FakeServer& server, const Request& request) {
    const std::string list = "/DEV1/DEMODS\n/DEV1/SIGOUTS";
    Bytes payload(list.begin(), list.end());
    payload.push_back(0);
    server.reply(3, request.reference, payload);
  });
  EXPECT_EQ(connection_->listNodes("/dev1", 0),
            (std::vector<std::string>{"/dev1/demods", "/dev1/sigouts"}));
  EXPECT_THROW(connection_->listNodes("/dev1,/dev2", 0), VQAPIException);
  EXPECT_THROW(BinmsgConnection().listNodes("/dev1,/dev2", 0), VQAPIException);
}

// A listing reply may carry no bytes at all, not even its text's closing zero: it lists nothing.
TEST_F(Connected, ListingRepliesWithoutBytesListNothing) {
  start([](FakeServer& server, const Request& request) {
    server.reply(request.type == 35 ? 36 : 3, request.reference, {});
  });
  EXPECT_TRUE(connection_->listNodes("/dev1", 0).empty());
  EXPECT_EQ(connection_->listNodesJson("/dev1", 0).text, "");
}

TEST_F(Connected, TextLongerThanTheLengthFieldIsRefusedBeforeSending) {
  start([](FakeServer& server, const Request& request) { server.reply(10, request.reference, statusBytes(0)); });
  const std::string longPath = "/dev1/" + std::string(65530, 'a');
  EXPECT_THROW(connection_->setDoubleData(NodePath(longPath), 1.0, SetValueMode::async),
               ApiLengthException);
}

class Progress : public ProgressCallback {
 public:
  void progress(double value) override { values.push_back(value); }
  std::vector<double> values;
};

class CancelAt : public CancelCallback {
 public:
  explicit CancelAt(int calls) : remaining(calls) {}
  bool cancelled() override { return remaining-- <= 0; }
  int remaining;
};

TEST_F(Connected, VectorUploadSendsBlocksOfAtMost1024BytesUnderOneReference) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 31) server.reply(32, request.reference, Bytes{0, 0});
  });
  auto progress = std::make_shared<Progress>();
  connection_->setProgressCallback(progress);
  std::vector<double> values(3000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  connection_->setVector("/dev1/awgs/0/waveform/waves/0", values.data(),
                         VQ_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(), SetValueMode::set);
  const auto blocks = server_->requestsOfType(31);
  ASSERT_EQ(blocks.size(), 24u);
  const std::size_t head = 2 + std::string("/dev1/awgs/0/waveform/waves/0").size();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    EXPECT_EQ(blocks[b].reference, blocks[0].reference);
    EXPECT_EQ(blocks[b].at<std::uint64_t>(head), 3000u);
    EXPECT_EQ(blocks[b].at<std::uint64_t>(head + 8), b * 128);
    EXPECT_EQ(blocks[b].at<std::uint32_t>(head + 16), b < 23 ? 128u : 56u);
    EXPECT_EQ(blocks[b].body[head + 20], VQ_VECTOR_ELEMENT_TYPE_DOUBLE);
    EXPECT_EQ(blocks[b].at<double>(head + 21), static_cast<double>(b * 128));
  }
  ASSERT_FALSE(progress->values.empty());
  EXPECT_EQ(progress->values.front(), 0.0);
  EXPECT_EQ(progress->values.back(), 1.0);
}

TEST_F(Connected, VectorUploadEdgeCases) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 31) server.reply(32, request.reference, Bytes{0, 0});
  });
  connection_->setVector("/dev1/v", nullptr, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 0, SetValueMode::set);
  const char text[] = "hello\0world";
  connection_->setVector("/dev1/v", text, VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, sizeof text, SetValueMode::set);
  EXPECT_THROW(connection_->setVector("/dev1/v", text, static_cast<VQVectorElementType_enum>(9), 1,
                                      SetValueMode::set),
               ApiLengthException);
  const auto blocks = server_->requestsOfType(31);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].at<std::uint32_t>(2 + 7 + 16), 0u);
  EXPECT_EQ(blocks[1].at<std::uint64_t>(2 + 7), 5u);
}

TEST_F(Connected, CancelledUploadIsReportedToTheCaller) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 31) server.reply(32, request.reference, Bytes{0, 0});
    if (request.type == 17) server.reply(18, request.reference);
  });
  std::vector<double> values(3000, 1.0);
  for (int after : {0, 5}) {
    SCOPED_TRACE(::testing::Message() << "cancelled after " << after);
    auto cancel = std::make_shared<CancelAt>(after);
    connection_->setCancelCallback(cancel);
    EXPECT_THROW(connection_->setVector("/dev1/v", values.data(), VQ_VECTOR_ELEMENT_TYPE_DOUBLE,
                                        values.size(), SetValueMode::set),
                 VQInterruptException);
  }
  connection_->updateDevices();
  EXPECT_EQ(server_->requestsOfType(31).size(), 5u);
}

// Callbacks run inside the upload; one that disconnects leaves the upload without a session,
// which must end it with the connection error.
class DisconnectOnProgress : public ProgressCallback {
 public:
  explicit DisconnectOnProgress(BinmsgConnection& connection) : connection_(connection) {}
  void progress(double) override { connection_.disconnect(); }
  BinmsgConnection& connection_;
};

class DisconnectOnCancelCheck : public CancelCallback {
 public:
  explicit DisconnectOnCancelCheck(BinmsgConnection& connection) : connection_(connection) {}
  bool cancelled() override {
    connection_.disconnect();
    return false;
  }
  BinmsgConnection& connection_;
};

TEST_F(Connected, AnUploadWhoseCallbackDisconnectsFailsWithTheConnectionError) {
  const auto acknowledgeBlocks = [](FakeServer& server, const Request& request) {
    if (request.type == 31) server.reply(32, request.reference, Bytes{0, 0});
  };
  // Each installs its callback and returns it: the connection keeps only a weak reference.
  const struct {
    const char* name;
    std::function<std::shared_ptr<void>()> install;
  } cases[] = {
      {"progress",
       [&] {
         auto callback = std::make_shared<DisconnectOnProgress>(*connection_);
         connection_->setProgressCallback(callback);
         return std::shared_ptr<void>(callback);
       }},
      {"cancel",
       [&] {
         auto callback = std::make_shared<DisconnectOnCancelCheck>(*connection_);
         connection_->setCancelCallback(callback);
         return std::shared_ptr<void>(callback);
       }},
  };
  std::vector<double> values(3000, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(acknowledgeBlocks);
    const std::shared_ptr<void> held = c.install();
    EXPECT_THROW(connection_->setVector("/dev1/v", values.data(), VQ_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(),
                                        SetValueMode::set),
                 ApiConnectionException);
    EXPECT_FALSE(connection_->isConnected());
  }
}

TEST_F(Connected, UploadErrorAcknowledgementAndDroppedConnection) {
  start([](FakeServer& server, const Request& request) {
    if (request.type != 31) return;
    if (request.body.size() > 40 && request.at<std::uint64_t>(2 + 7 + 8) == 128) {
      server.reply(16, request.reference, errorPayload(0x9003));
    } else if (request.body.size() > 40 && request.at<std::uint64_t>(2 + 7 + 8) == 1024) {
      server.drop();
    } else {
      server.reply(32, request.reference, Bytes{0, 0});
    }
  });
  std::vector<double> values(3000, 1.0);
  try {
    connection_->setVector("/dev1/v", values.data(), VQ_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(),
                           SetValueMode::set);
    FAIL() << "upload succeeded";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x9003);
  } catch (const VQException& e) {
    // The drop may be met before the error reply is read; both end the upload with an error.
    SUCCEED() << e.what();
  }
}

TEST_F(Connected, BulkGetWithAPartialFailureLogsAndThrowsAfterTheEnd) {
  start([](FakeServer& server, const Request& request) {
    if (request.type != 37) return;
    server.reply(38, request.reference, statusBytes(2));
    server.reply(15, request.reference, valuePayload(1, 1, "/dev1/a", doubleBytes(1.0)));
    Bytes failure;
    put16(failure, 0x4003);
    put16(failure, 7);
    putText(failure, "/DEV1/B");
    server.reply(16, request.reference, failure);
    server.reply(39, request.reference);
  });
  orvane::testing::LogCapture log;
  try {
    connection_->getNodes("/dev1/a,/dev1/b", 0);
    FAIL() << "no failure reported";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(),
                 "Getting one or more nodes from the data server failed. Refer to the log file "
                 "for details.");
  }
  EXPECT_TRUE(log.contains(logging::Severity::error, "Getting node '/dev1/b' failed with error"));
}

TEST_F(Connected, BulkGetReturnsLazyEventsAndAbandonsOnTimeout) {
  std::atomic<bool> answer = true;
  start([&answer](FakeServer& server, const Request& request) {
    if (request.type != 37 || !answer) return;
    server.reply(38, request.reference, statusBytes(2));
    server.reply(15, request.reference, valuePayload(1, 1, "/dev1/a", doubleBytes(1.0)));
    server.reply(15, request.reference, valuePayload(2, 1, "/dev1/b", Bytes(8, 0)));
    server.reply(39, request.reference);
  }, shortTimeouts());
  auto events = connection_->getNodes("/dev1/a,/dev1/b", 0);
  ASSERT_EQ(events.size(), 2u);
  auto event = std::make_unique<VQEvent>();
  EXPECT_FALSE(events[0]->empty());
  events[0]->fill(*event);
  EXPECT_TRUE(events[0]->empty());
  EXPECT_STREQ(event->path, "/dev1/a");
  EXPECT_EQ(event->valueType, 1u);
  events.clear();

  answer = false;
  EXPECT_THROW(connection_->getNodes("/dev1/a", 0), ApiTimeoutException);
  connection_->disconnect();
  ASSERT_TRUE(server_->waitUntilClosed());
  const auto abandon = server_->requestsOfType(40);
  ASSERT_EQ(abandon.size(), 1u);
  EXPECT_EQ(abandon[0].at<std::uint32_t>(0), 1u);
  EXPECT_EQ(abandon[0].at<std::uint16_t>(4), server_->requestsOfType(37).back().reference);
}

TEST_F(Connected, PollReturnsOneQueuedValuePerCallAndSkipsReplies) {
  start([](FakeServer& server, const Request& request) {
    if (request.type != 11) return;
    server.reply(12, request.reference);
    server.reply(12, 999);  // a reply nobody waits for
    server.reply(15, 0, valuePayload(1, 1, "/dev1/a", doubleBytes(1.0)));
    server.reply(15, 0, valuePayload(1, 1, "/Dev1/Sigouts/0/b", doubleBytes(2.0)));
  });
  auto event = std::make_unique<VQEvent>();
  connection_->poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->valueType, 0u);
  connection_->subscribe("/dev1");
  // A polled event carries its path upper-cased, whatever case the server used.
  for (const char* path : {"/DEV1/A", "/DEV1/SIGOUTS/0/B"}) {
    SCOPED_TRACE(path);
    connection_->poll(*event, std::chrono::milliseconds(1000));
    EXPECT_STREQ(event->path, path);
  }
  connection_->poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->count, 0u);
}

TEST_F(Connected, TransactionsQueueSetsUntilTheAcknowledgedEnd) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 53) server.reply(51, request.reference);
  });
  ASSERT_TRUE(connection_->hasTransactionSupport());
  connection_->beginTransaction();
  EXPECT_EQ(connection_->setDoubleData(kPath, 1.0, SetValueMode::transaction), std::nullopt);
  connection_->setStringData(kPath, "x", SetValueMode::transaction);
  connection_->endTransaction();
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].type, 52);
  EXPECT_EQ(requests[0].reference, 0);
  EXPECT_EQ(requests[1].type, 8);
  EXPECT_EQ(requests[2].type, 9);
  EXPECT_EQ(requests[3].type, 53);
  EXPECT_EQ(requests[3].at<std::uint64_t>(0), 60u);
}

TEST_F(Connected, DropInsideATransactionFailsTheEnd) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 53) server.drop();
  });
  connection_->beginTransaction();
  connection_->setIntegerData(kPath, 1, SetValueMode::transaction);
  EXPECT_THROW(connection_->endTransaction(), VQException);
}

TEST_F(Connected, SyncDiscardsValuesReceivedBeforeItsReply) {
  start([](FakeServer& server, const Request& request) {
    if (request.type == 11) server.reply(12, request.reference);
    if (request.type != 26) return;
    server.reply(15, 0, valuePayload(1, 1, "/dev1/old", doubleBytes(1.0)));
    server.reply(27, request.reference);
    server.reply(15, 0, valuePayload(1, 1, "/dev1/new", doubleBytes(2.0)));
  });
  connection_->subscribe("/dev1");
  connection_->sync();
  auto event = std::make_unique<VQEvent>();
  connection_->poll(*event, std::chrono::milliseconds(1000));
  EXPECT_STREQ(event->path, "/DEV1/NEW");
}

TEST_F(Connected, LongWaitsUseTheirConfiguredDeadlines) {
  start([](FakeServer&, const Request&) {}, shortTimeouts());
  EXPECT_THROW(connection_->sync(), ApiTimeoutException);
  EXPECT_THROW(connection_->connectDevice(DeviceSerial("dev1"), DeviceInterface{}, ""),
               ApiTimeoutException);
  connection_->beginTransaction();
  EXPECT_THROW(connection_->endTransaction(), ApiTimeoutException);
}

TEST(BinmsgConnectionCommands, CommandsWithoutAConnectionFail) {
  BinmsgConnection connection;
  auto event = std::make_unique<VQEvent>();
  EXPECT_THROW(connection.getDoubleData(kPath), ApiConnectionException);
  EXPECT_THROW(connection.sync(), ApiConnectionException);
  EXPECT_THROW(connection.poll(*event, std::chrono::milliseconds(0)), ApiConnectionException);
}

}  // namespace
}  // namespace orvane::test
