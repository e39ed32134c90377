#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "capnp/subscription_server.hpp"
#include "capnp_test_support.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kStreamingHandleId = 0xf51e28a7f5b41574ull;

// Keeps a copy of every value pushed, and refuses the values whose path it was told to.
class RecordingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader value) override {
    if (value.getMetadata().getPath() == refusedPath) ORVANE_THROW(VQException("sink refused the value"));
    values.push_back(std::make_unique<OwnedStreamValue>(value));
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    for (const auto& v : values) result.emplace_back(v->reader().getMetadata().getPath().cStr());
    return result;
  }

  std::vector<std::unique_ptr<OwnedStreamValue>> values;
  std::string refusedPath;
};

// A subscription server on the client's end of a two-party RPC link, and a fake kernel on the
// other end that streams batches into it, all on one event loop.
class SubscriptionServerTest : public ::testing::Test {
 protected:
  SubscriptionServerTest()
      : io_(kj::setupAsyncIo()),
        pipe_(io_.provider->newTwoWayPipe()),
        client_(*pipe_.ends[0],
                kj::heap<SubscriptionServer>("/dev1/demods/0/sample", sink, kj::mv(end_.promise)),
                capnp::rpc::twoparty::Side::SERVER),
        kernel_(*pipe_.ends[1]),
        handle_(kernel_.bootstrap().castAs<orvane_capnp::StreamingHandle>()) {}

  // The kj members may throw from their destructors; a test fixture may not.
  ~SubscriptionServerTest() noexcept override {}

  // Streams one batch of double values, one per path, as a kernel does.
  kj::Promise<void> sendBatch(const std::vector<std::string>& paths) {
    auto request = handle_.sendValuesRequest();
    auto values = request.initValues(static_cast<unsigned>(paths.size()));
    for (unsigned i = 0; i < paths.size(); ++i) {
      annotate(values[i], paths[i], 100 + i, doubleValue(i));
    }
    return request.send();
  }

  // Waits until every call sent so far has been answered: calls on one capability are
  // delivered in order, and streamed calls complete without waiting for their answers, so an
  // ordinary call (one the server does not implement) is the barrier behind them.
  void flush() {
    handle_.typelessRequest(kStreamingHandleId, 1, nullptr).send().then([](auto&&) {}, [](kj::Exception&&) {})
        .wait(waitScope());
  }

  // The exception that `promise` fails with; fails the test when it succeeds.
  kj::Exception failure(kj::Promise<void> promise) {
    std::optional<kj::Exception> result;
    promise.then([] {}, [&](kj::Exception&& e) { result.emplace(kj::mv(e)); }).wait(waitScope());
    if (!result) {
      ADD_FAILURE() << "the call succeeded";
      return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str("(no failure)"));
    }
    return kj::mv(*result);
  }

  kj::WaitScope& waitScope() { return io_.waitScope; }

  RecordingSink sink;

 private:
  kj::AsyncIoContext io_;
  kj::TwoWayPipe pipe_;

 protected:
  kj::PromiseFulfillerPair<void> end_ = kj::newPromiseAndFulfiller<void>();

 private:
  capnp::TwoPartyClient client_;
  capnp::TwoPartyClient kernel_;

 protected:
  orvane_capnp::StreamingHandle::Client handle_;
};

TEST_F(SubscriptionServerTest, BatchesReachTheSinkInOrder) {
  auto empty = sendBatch({});
  auto first = sendBatch({"/dev1/a", "/dev1/b", "/dev1/c"});
  auto second = sendBatch({"/dev1/d", "/dev1/e"});
  flush();
  empty.wait(waitScope());
  first.wait(waitScope());
  second.wait(waitScope());
  ASSERT_THAT(sink.paths(), ElementsAre("/dev1/a", "/dev1/b", "/dev1/c", "/dev1/d", "/dev1/e"));
  EXPECT_EQ(sink.values[4]->reader().getMetadata().getTimestamp(), 101u);
  EXPECT_EQ(sink.values[4]->reader().getValue().getDouble(), 1.0);
}

// Whether the owner lets the subscription go by fulfilling the end signal or by dropping it,
// the kernel's next call is told to stop.
TEST_F(SubscriptionServerTest, EndedSubscriptionRefusesTheNextCall) {
  for (const bool fulfil : {true, false}) {
    SCOPED_TRACE(fulfil ? "fulfilled" : "dropped");
    end_ = kj::newPromiseAndFulfiller<void>();
    auto server = kj::heap<SubscriptionServer>("/dev1/demods/0/sample", sink, kj::mv(end_.promise));
    SubscriptionServer& watched = *server;
    orvane_capnp::StreamingHandle::Client local = kj::mv(server);
    auto request = local.sendValuesRequest();
    annotate(request.initValues(1)[0], "/dev1/demods/0/sample", 1, doubleValue(1));
    request.send().wait(waitScope());
    EXPECT_TRUE(watched.isDelivering());

    if (fulfil) {
      end_.fulfiller->fulfill();
    } else {
      end_.fulfiller = nullptr;
    }
    kj::evalLater([] {}).wait(waitScope());
    EXPECT_FALSE(watched.isDelivering());
    const std::size_t pushed = sink.values.size();
    auto after = local.sendValuesRequest();
    after.initValues(1);
    const kj::Exception e = failure(after.send());
    EXPECT_EQ(e.getType(), kj::Exception::Type::DISCONNECTED);
    EXPECT_THAT(e.getDescription().cStr(),
                HasSubstr("Client requested to unsubscribe from node /dev1/demods/0/sample"));
    EXPECT_EQ(sink.values.size(), pushed);
  }
}

// A streamed call that fails shows at the kernel in the calls after it: the stream is broken.
TEST_F(SubscriptionServerTest, EndSignalReachesTheKernelOverTheLink) {
  auto delivered = sendBatch({"/dev1/a"});
  flush();
  delivered.wait(waitScope());
  end_.fulfiller->fulfill();
  kj::evalLater([] {}).wait(waitScope());
  auto refused = sendBatch({"/dev1/b"});
  flush();
  const kj::Exception e = failure(refused.then([&] { return sendBatch({"/dev1/c"}); }));
  EXPECT_EQ(e.getType(), kj::Exception::Type::DISCONNECTED);
  EXPECT_THAT(e.getDescription().cStr(), HasSubstr("Client requested to unsubscribe from node /dev1/demods/0/sample"));
  EXPECT_THAT(sink.paths(), ElementsAre("/dev1/a"));
}

TEST_F(SubscriptionServerTest, SinkFailureEndsTheCallAfterTheValuesBeforeIt) {
  sink.refusedPath = "/dev1/b";
  auto refused = sendBatch({"/dev1/a", "/dev1/b", "/dev1/c"});
  flush();
  const kj::Exception e = failure(refused.then([&] { return sendBatch({"/dev1/d"}); }));
  EXPECT_THAT(e.getDescription().cStr(), HasSubstr("sink refused the value"));
  EXPECT_THAT(sink.paths(), ElementsAre("/dev1/a"));
}

TEST_F(SubscriptionServerTest, UnknownMethodsAreUnimplemented) {
  struct Case {
    std::string name;
    std::uint64_t interfaceId;
    std::uint16_t method;
    std::string names;
  };
  const Case cases[] = {
      {"method 1 of StreamingHandle", kStreamingHandleId, 1, "orvane/session/session_protocol.capnp:StreamingHandle"},
      {"another interface", 0x1234567890abcdefull, 0,
       "Requested interface not implemented.; actualInterfaceName = orvane/session/session_protocol.capnp:StreamingHandle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = handle_.typelessRequest(c.interfaceId, c.method, nullptr);
    const kj::Exception e = failure(request.send().ignoreResult());
    EXPECT_EQ(e.getType(), kj::Exception::Type::UNIMPLEMENTED);
    EXPECT_THAT(e.getDescription().cStr(), HasSubstr(c.names));
  }
}

}  // namespace
}  // namespace orvane
