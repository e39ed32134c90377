#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "session_link_fixture.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Severity = logging::Severity;
using SetAnswer = FakeKernelScript::SetAnswer;
using BasicAsyncCapnpConnectionTest = SessionLinkTest;

TEST_F(BasicAsyncCapnpConnectionTest, ListingsCarryTheirFlagsAndOneClientIdPerConnection) {
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b"};
  EXPECT_THAT(await(connection->listNodes("/dev1/*", 0)).get(), ElementsAre("/dev1/a", "/dev1/b"));
  await(connection->listNodesJson("/dev1/*", 5)).get();
  await(connection->getNodesRaw("/dev1/*", 0)).get();
  await(connection->getNodes("/dev1/*", 1)).get();
  await(connection->set("/dev1/*", 1.0, SetValueMode::set)).get();

  ASSERT_EQ(kernel.listings.size(), 5u);
  const std::uint32_t expectedFlags[] = {0, 5, 6, 7, 14};
  for (std::size_t i = 0; i < kernel.listings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kernel.listings[i].flags, expectedFlags[i]);
    EXPECT_EQ(kernel.listings[i].client,
              std::vector<std::uint8_t>(connection->clientId().begin(), connection->clientId().end()));
  }
  const auto& id = connection->clientId();
  EXPECT_EQ(id[6] >> 4, 4) << "version 4";
  EXPECT_EQ(id[8] >> 6, 2) << "variant bits 10";
  EXPECT_NE(newConnection()->clientId(), id);
}

TEST_F(BasicAsyncCapnpConnectionTest, GetNodesGivesOneEventPerMatchedNodeAndNoneForNoMatch) {
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b"};
  EXPECT_EQ(await(connection->getNodes("/dev1/*", 0)).get().size(), 2u);
  EXPECT_TRUE(await(connection->getNodes("/nothing", 0)).get().empty());
  auto reply = await(connection->get("/dev1/a")).get();
  ASSERT_EQ(reply.getResult().size(), 1u);
  EXPECT_EQ(std::string(reply.getResult()[0].getOk().getMetadata().getPath().cStr()), "/dev1/a");
}

// Every set reaches the kernel as one sync `setValue` per matched node; the mode decides what
// the caller waits for and hears.
TEST_F(BasicAsyncCapnpConnectionTest, SetModesAndTheirOutcomes) {
  struct Case {
    const char* name;
    SetValueMode mode;
    std::string path;
    std::map<std::string, SetAnswer> answers;
    const char* failure;  // the extended information the caller gets, null for success
    std::size_t commands;
  };
  const Case cases[] = {
      {"normal, all succeed", SetValueMode::set, "/dev1/*", {}, nullptr, 3},
      {"sync, all succeed", SetValueMode::sync, "/dev1/*", {}, nullptr, 3},
      {"normal, the second refused", SetValueMode::set, "/dev1/*", {{"/dev1/b", SetAnswer::err}}, "refused /dev1/b", 3},
      {"normal, two refused: the first", SetValueMode::set, "/dev1/*",
       {{"/dev1/b", SetAnswer::err}, {"/dev1/c", SetAnswer::err}}, "refused /dev1/b", 3},
      {"normal, a reply without result", SetValueMode::set, "/dev1/*", {{"/dev1/a", SetAnswer::noResult}},
       "Received non-conformant response from server.", 3},
      {"async, refused: not waited for", SetValueMode::async, "/dev1/*", {{"/dev1/b", SetAnswer::err}}, nullptr, 3},
      {"normal, no match", SetValueMode::set, "/none", {}, "Path '/none'.", 0},
      {"sync, no match", SetValueMode::sync, "/none", {}, "Path '/none'.", 0},
      {"async, no match", SetValueMode::async, "/none", {}, nullptr, 0},
      {"transactional, no match: reported at the end", SetValueMode::transaction, "/none", {}, nullptr, 0},
  };
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b", "/dev1/c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel.setAnswers = c.answers;
    kernel.sets.clear();
    const ExceptionOr<void> result = setInt(c.path, c.mode);
    if (c.failure == nullptr) {
      EXPECT_TRUE(result.hasValue());
    } else {
      expectFailure<ClientException>(result, c.failure);
    }
    await(connection->sync());  // settles what the case left pending
    ASSERT_EQ(kernel.sets.size(), c.commands);
    for (std::size_t i = 0; i < c.commands; ++i) {
      EXPECT_EQ(kernel.sets[i].path, kernel.nodes["/dev1/*"][i]);
      EXPECT_EQ(kernel.sets[i].mode, orvane_capnp::Mode::SYNC);
    }
  }
}

TEST_F(BasicAsyncCapnpConnectionTest, AFailedAsyncSetIsLoggedByTheNextWaitingSetNotReported) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  kernel.nodes["/dev1/b"] = {"/dev1/b"};
  kernel.setAnswers["/dev1/a"] = SetAnswer::err;
  EXPECT_TRUE(setInt("/dev1/a", SetValueMode::async).hasValue());
  EXPECT_TRUE(setInt("/dev1/b", SetValueMode::set).hasValue());
  EXPECT_TRUE(logs.contains(Severity::error, "Setting of path '/dev1/a' failed: "));
  EXPECT_TRUE(logs.contains(Severity::error, "refused /dev1/a"));
}

TEST_F(BasicAsyncCapnpConnectionTest, SyncHoldsTheFirstFailureAndEmptiesBothLists) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  kernel.nodes["/dev1/b"] = {"/dev1/b"};
  kernel.setAnswers["/dev1/a"] = SetAnswer::err;
  kernel.setAnswers["/dev1/b"] = SetAnswer::err;
  setInt("/dev1/a", SetValueMode::async);
  setInt("/dev1/b", SetValueMode::transaction);
  expectFailure<ApiServerException>(await(connection->sync()), "refused /dev1/a");
  EXPECT_TRUE(await(connection->sync()).hasValue());
  EXPECT_TRUE(await(connection->endTransaction()).hasValue());
}

TEST_F(BasicAsyncCapnpConnectionTest, TransactionOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // set in this order, transactional
    std::map<std::string, SetAnswer> answers;
    const char* failure;
    bool logsDroppedText;
  };
  const Case cases[] = {
      {"all succeed", {"/dev1/a", "/dev1/b"}, {}, nullptr, false},
      {"one refused: that failure", {"/dev1/a", "/dev1/b"}, {{"/dev1/b", SetAnswer::err}}, "refused /dev1/b", false},
      {"two refused: one server error listing both", {"/dev1/a", "/dev1/b"},
       {{"/dev1/a", SetAnswer::err}, {"/dev1/b", SetAnswer::err}},
       "Transaction failed for several paths: \nException: ", true},
      {"missing and refused: the missing path, the rest logged", {"/x", "/dev1/b"}, {{"/dev1/b", SetAnswer::err}},
       "Path '/x'.", true},
      {"two missing: both paths", {"/x", "/y"}, {}, "Path '/x, /y'.", false},
      {"nothing pending", {}, {}, nullptr, false},
  };
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  kernel.nodes["/dev1/b"] = {"/dev1/b"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel.setAnswers = c.answers;
    logs.clear();
    await(connection->beginTransaction()).get();
    for (const auto& path : c.paths) EXPECT_TRUE(setInt(path, SetValueMode::transaction).hasValue());
    const ExceptionOr<void> result = await(connection->endTransaction());
    if (c.failure == nullptr) {
      EXPECT_TRUE(result.hasValue());
    } else {
      expectFailure<ClientException>(result, c.failure);
    }
    EXPECT_EQ(logs.contains(Severity::error, "Transaction failed for several paths: "), c.logsDroppedText);
  }
}

TEST_F(BasicAsyncCapnpConnectionTest, AnUnfinishedTransactionIsReportedWithTheNextOne) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  kernel.setAnswers["/dev1/a"] = SetAnswer::err;
  setInt("/dev1/a", SetValueMode::transaction);
  await(connection->beginTransaction()).get();
  EXPECT_TRUE(logs.contains(Severity::error, "Previous transaction wasn't finalized!"));
  setInt("/missing", SetValueMode::transaction);
  expectFailure<ApiNotFoundException>(await(connection->endTransaction()), "Path '/missing'.");
}

TEST_F(BasicAsyncCapnpConnectionTest, AnUnknownModeFailsBeforeAnythingIsSent) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  expectFailure<VQException>(setInt("/dev1/a", static_cast<SetValueMode>(4)), "Unknown SetValueMode");
  EXPECT_TRUE(kernel.listings.empty());
  EXPECT_TRUE(await(connection->sync()).hasValue());
  EXPECT_TRUE(kernel.sets.empty());
}

TEST_F(BasicAsyncCapnpConnectionTest, TheRawVectorIsCopiedAtTheCall) {
  kernel.nodes["/dev1/wave"] = {"/dev1/wave"};
  auto data = std::make_unique<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{1, 2, 3});
  auto pending = connection->set("/dev1/wave", data->data(), VQ_VECTOR_ELEMENT_TYPE_UINT16, 3, SetValueMode::async);
  data.reset();  // the caller's buffer goes before the listing is answered
  await(std::move(pending)).get();
  await(connection->sync()).get();
  ASSERT_EQ(kernel.sets.size(), 1u);
  EXPECT_EQ(kernel.sets[0].vectorData, (std::vector<std::uint8_t>{1, 0, 2, 0, 3, 0}));
}

TEST_F(BasicAsyncCapnpConnectionTest, ASubscriptionStreamsUntilItsLifetimeIsDropped) {
  struct Recording final : AnnotatedValueSink {
    void push(orvane_capnp::AnnotatedValue::Reader value) override { paths.emplace_back(value.getMetadata().getPath()); }
    std::vector<std::string> paths;
  } sink;
  auto lifetime = std::make_unique<SubscriptionLifetime>(await(connection->subscribe("/dev1/a", sink)).get());
  ASSERT_EQ(kernel.subscriptions.size(), 1u);
  EXPECT_EQ(kernel.subscriptions[0].first, "/dev1/a");
  EXPECT_EQ(kernel.subscriptions[0].second,
            std::vector<std::uint8_t>(connection->clientId().begin(), connection->clientId().end()));

  streamOne(0).wait(waitScope());
  barrier(0);
  EXPECT_THAT(sink.paths, ElementsAre("/dev1/a"));

  lifetime.reset();
  KJ_IF_MAYBE (e, refusalOfStreamedValues(0)) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::DISCONNECTED);
    EXPECT_THAT(e->getDescription().cStr(), HasSubstr("Client requested to unsubscribe from node /dev1/a"));
  } else {
    ADD_FAILURE() << "the ended subscription took the batch";
  }
  EXPECT_EQ(sink.paths.size(), 1u);
}

TEST_F(BasicAsyncCapnpConnectionTest, ARefusedSubscriptionIsAServerErrorAndItsServerStops) {
  struct Recording final : AnnotatedValueSink {
    void push(orvane_capnp::AnnotatedValue::Reader) override { ++count; }
    int count = 0;
  } sink;
  kernel.subscribeError = 0x8000;
  const auto result = await(connection->subscribe("/dev1/a", sink));
  ASSERT_TRUE(result.hasException());
  expectFailure<ApiServerException>(ExceptionOr<void>(result.exception()), "no such node");
  EXPECT_TRUE(refusalOfStreamedValues(0) != nullptr);
  EXPECT_EQ(sink.count, 0);
}

TEST_F(BasicAsyncCapnpConnectionTest, UnsubscribeSendsTheClientIdAndThePaths) {
  await(connection->unsubscribe({"/dev1/a", "/dev1/b"})).get();
  await(connection->unsubscribe({})).get();
  EXPECT_THAT(kernel.unsubscribed, ElementsAre(ElementsAre("/dev1/a", "/dev1/b"), ::testing::IsEmpty()));
}

TEST_F(BasicAsyncCapnpConnectionTest, DisconnectDeviceOutcomes) {
  using Answer = FakeKernelScript::DisconnectAnswer;
  struct Case {
    const char* name;
    Answer answer;
    bool succeeds;
  };
  for (const Case& c : {Case{"answered", Answer::ok, true}, Case{"link dropped while answering", Answer::disconnected, true},
                        Case{"failed", Answer::failed, false}}) {
    SCOPED_TRACE(c.name);
    kernel.disconnectAnswer = c.answer;
    const ExceptionOr<void> result = await(connection->disconnectDevice());
    if (c.succeeds) {
      EXPECT_TRUE(result.hasValue());
    } else {
      expectFailure<ApiConnectionException>(result, "device is busy");
    }
  }
}

TEST_F(BasicAsyncCapnpConnectionTest, ALostKernelFailsEveryCallAsAConnectionError) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  killKernel();
  expectFailure<ApiConnectionException>(await(connection->listNodes("/dev1/a", 0)).failureAs<void>(), "");
  expectFailure<ApiConnectionException>(await(connection->getNodes("/dev1/a", 0)).failureAs<void>(), "");
  expectFailure<ApiConnectionException>(setInt("/dev1/a", SetValueMode::set), "");
  expectFailure<ApiConnectionException>(await(connection->unsubscribe({"/dev1/a"})), "");
}

}  // namespace
}  // namespace orvane
