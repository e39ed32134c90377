// The RPC client link against test peers that write a preamble (or not) and serve a tiny
// Cap'n Proto interface over real loopback TCP.

#include <gtest/gtest.h>

#include <string>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>

#include "async/kj_io_context_thread.hpp"
#include "async/rpc_client.hpp"
#include "echo_test.capnp.h"

namespace orvane::kj_asio {
namespace {

class EchoServer final : public Echo::Server {
 protected:
  kj::Promise<void> echo(EchoContext context) override {
    context.getResults().setText(context.getParams().getText());
    return kj::READY_NOW;
  }
};

// What the peer does after accepting.
enum class PeerScript { preambleThenRpc, closeAfter100Bytes, sendNothing };

// A TCP peer on 127.0.0.1, port 0, on the test's own event loop.
class TestPeer {
 public:
  TestPeer(kj::Network& network, kj::WaitScope& waitScope, PeerScript script, std::string preamble)
      : script_(script), preamble_(std::move(preamble)) {
    listener_ = network.parseAddress("127.0.0.1", 0).wait(waitScope)->listen();
    port_ = static_cast<std::uint16_t>(listener_->getPort());
    serving_ = serve().eagerlyEvaluate([](kj::Exception&&) {});
  }

  std::uint16_t port() const { return port_; }

  // Ends the served link, as a server that goes away.
  void hangUp() {
    serving_ = nullptr;
    rpc_ = nullptr;
    vatNetwork_ = nullptr;
    stream_ = nullptr;
  }

 private:
  kj::Promise<void> serve() {
    return listener_->accept().then([this](kj::Own<kj::AsyncIoStream> stream) -> kj::Promise<void> {
      stream_ = kj::mv(stream);
      switch (script_) {
        case PeerScript::sendNothing:
          return kj::NEVER_DONE;
        case PeerScript::closeAfter100Bytes:
          return stream_->write(preamble_.data(), 100).then([this] { stream_ = nullptr; });
        case PeerScript::preambleThenRpc:
          break;
      }
      return stream_->write(preamble_.data(), preamble_.size()).then([this] {
        vatNetwork_ = kj::heap<capnp::TwoPartyVatNetwork>(*stream_, capnp::rpc::twoparty::Side::SERVER);
        rpc_ = kj::heap(capnp::makeRpcServer(*vatNetwork_, kj::heap<EchoServer>()));
        return vatNetwork_->onDisconnect();
      });
    });
  }

  PeerScript script_;
  std::string preamble_;
  kj::Own<kj::ConnectionReceiver> listener_;
  std::uint16_t port_ = 0;
  kj::Own<kj::AsyncIoStream> stream_;
  kj::Own<capnp::TwoPartyVatNetwork> vatNetwork_;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc_;
  kj::Promise<void> serving_ = nullptr;
};

std::string blockOf(const std::string& line) {
  std::string block(256, ' ');
  block.replace(0, line.size(), line);
  return block;
}

class RpcClientTest : public ::testing::Test {
 protected:
  ~RpcClientTest() noexcept override = default;

  kj::Promise<std::unique_ptr<RpcClient>> launch(const TestPeer& peer, std::string_view expected,
                                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return RpcClient::launch(context_->getNetwork(), context_->getTimer(), "127.0.0.1", peer.port(),
                             capnp::ReaderOptions(), expected, timeout);
  }

  std::string echo(RpcClient& client, const char* text) {
    auto request = client.bootstrap().castAs<Echo>().echoRequest();
    request.setText(text);
    return request.send().wait(waitScope_).getText();
  }

  // The description of the failure that breaks `promise`; empty when it does not fail.
  template <class T>
  std::string failureOf(kj::Promise<T>&& promise) {
    KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { promise.wait(waitScope_); })) {
      return kjDescription(*e);
    }
    return {};
  }

  kj::Own<ThreadLocalExecutionContext> context_ = ThreadLocalExecutionContext::getOrCreate();
  kj::WaitScope& waitScope_ = context_->waitScope();
};

TEST(PreambleTest, BlocksHoldTheJsonLineThenBlanks) {
  struct Case {
    std::string_view block;
    std::string line;
    std::string kind;
  };
  for (const Case& c : {Case{zrkDescriptor(), "{\"kind\": \"zrk\", \"protocol\": \"capnp\"}\n", "zrk"},
                        Case{orchestratorDescriptor(), "{\"kind\": \"orchestrator\", \"protocol\": \"capnp\"}\n",
                             "orchestrator"}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.block.size(), 256u);
    EXPECT_EQ(c.block.substr(0, c.line.size()), c.line);
    EXPECT_EQ(c.block.find_first_not_of(' ', c.line.size()), std::string_view::npos);
    EXPECT_EQ(preambleKind(c.block), c.kind);
  }
  EXPECT_EQ(zrkDescriptor().find('\n'), 36u);
  EXPECT_EQ(orchestratorDescriptor().find('\n'), 45u);
}

TEST_F(RpcClientTest, AKernelThatWritesItsBlockThenSpeaksCapnpIsReached) {
  TestPeer peer(context_->getNetwork(), waitScope_, PeerScript::preambleThenRpc, std::string(zrkDescriptor()));
  std::unique_ptr<RpcClient> client = launch(peer, zrkDescriptor()).wait(waitScope_);
  EXPECT_EQ(echo(*client, "hello"), "hello");
}

TEST_F(RpcClientTest, TheBlockIsCheckedForKindAndProtocolNotForItsLayout) {
  struct Case {
    const char* name;
    std::string block;
    bool accepted;
  };
  const Case cases[] = {
      {"other spacing and order", blockOf("{\"protocol\":\"capnp\",\"kind\":\"zrk\"}\n"), true},
      {"another kind", std::string(orchestratorDescriptor()), false},
      {"another protocol", blockOf("{\"kind\": \"zrk\", \"protocol\": \"binmsg\"}\n"), false},
      {"no JSON", blockOf("vqDataServer V23.2\n"), false},
      {"no line feed", std::string(256, ' '), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(context_->getNetwork(), waitScope_, PeerScript::preambleThenRpc, c.block);
    const std::string failure = failureOf(launch(peer, zrkDescriptor()));
    if (c.accepted) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find("unexpected connection preamble"), std::string::npos) << failure;
    }
  }
}

TEST_F(RpcClientTest, APeerThatClosesAfter100BytesFailsTheLaunchAsDisconnected) {
  TestPeer peer(context_->getNetwork(), waitScope_, PeerScript::closeAfter100Bytes, std::string(zrkDescriptor()));
  auto launched = launch(peer, zrkDescriptor());
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { launched.wait(waitScope_); })) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::DISCONNECTED);
  } else {
    ADD_FAILURE() << "launched";
  }
}

TEST_F(RpcClientTest, APeerThatSendsNothingFailsTheLaunchWhenItsTimeRunsOut) {
  TestPeer peer(context_->getNetwork(), waitScope_, PeerScript::sendNothing, std::string(zrkDescriptor()));
  auto launched = launch(peer, zrkDescriptor(), std::chrono::milliseconds(50));
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { launched.wait(waitScope_); })) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::OVERLOADED);
  } else {
    ADD_FAILURE() << "launched";
  }
}

TEST_F(RpcClientTest, WithoutAPreambleRpcStartsOnTheFirstByte) {
  TestPeer peer(context_->getNetwork(), waitScope_, PeerScript::preambleThenRpc, "");
  std::unique_ptr<RpcClient> client = launch(peer, "").wait(waitScope_);
  EXPECT_EQ(echo(*client, "first byte"), "first byte");
}

TEST_F(RpcClientTest, EveryDisconnectWaiterResolvesWhenThePeerGoes) {
  TestPeer peer(context_->getNetwork(), waitScope_, PeerScript::preambleThenRpc, std::string(zrkDescriptor()));
  std::unique_ptr<RpcClient> client = launch(peer, zrkDescriptor()).wait(waitScope_);
  EXPECT_EQ(echo(*client, "up"), "up");
  auto first = client->onDisconnect();
  auto second = client->onDisconnect();
  peer.hangUp();
  EXPECT_TRUE(first.wait(waitScope_).hasValue());
  EXPECT_TRUE(second.wait(waitScope_).hasValue());
}

TEST_F(RpcClientTest, AnUnreachableServerFailsTheLaunch) {
  auto address = context_->getNetwork().parseAddress("127.0.0.1", 0).wait(waitScope_);
  auto listener = address->listen();
  const auto port = static_cast<std::uint16_t>(listener->getPort());
  listener = nullptr;
  auto launched = RpcClient::launch(context_->getNetwork(), context_->getTimer(), "127.0.0.1", port,
                                    capnp::ReaderOptions(), zrkDescriptor());
  EXPECT_NE(failureOf(kj::mv(launched)), "");
}

}  // namespace
}  // namespace orvane::kj_asio
