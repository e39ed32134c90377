// The RPC client link against test peers that write a preamble (or not) and serve a tiny
// Cap'n Proto interface over real loopback TCP.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>

#include "async/kj_io_context_thread.hpp"
#include "async/rpc_client.hpp"
#include "echo_test.capnp.h"
#include "loopback_rpc_peer.hpp"

namespace orvane::kj_asio {
namespace {

class EchoServer final : public Echo::Server {
 protected:
  kj::Promise<void> echo(EchoContext context) override {
    context.getResults().setText(context.getParams().getText());
    return kj::READY_NOW;
  }
};

using testing::LoopbackRpcPeer;
using Then = LoopbackRpcPeer::Then;

capnp::Capability::Client echoServer() { return kj::heap<EchoServer>(); }

std::string blockOf(const std::string& line) {
  std::string block(256, ' ');
  block.replace(0, line.size(), line);
  return block;
}

class RpcClientTest : public ::testing::Test {
 protected:
  ~RpcClientTest() noexcept override = default;

  kj::Promise<std::unique_ptr<RpcClient>> launch(const LoopbackRpcPeer& peer, std::string_view expected,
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
  LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, std::string(zrkDescriptor()), Then::serve, echoServer);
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
    LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, c.block, Then::serve, echoServer);
    const std::string failure = failureOf(launch(peer, zrkDescriptor()));
    if (c.accepted) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find("unexpected connection preamble"), std::string::npos) << failure;
    }
  }
}

TEST_F(RpcClientTest, APeerThatClosesAfter100BytesFailsTheLaunchAsDisconnected) {
  LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, std::string(zrkDescriptor()).substr(0, 100), Then::hangUp);
  auto launched = launch(peer, zrkDescriptor());
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { launched.wait(waitScope_); })) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::DISCONNECTED);
  } else {
    ADD_FAILURE() << "launched";
  }
}

TEST_F(RpcClientTest, APeerThatSendsNothingFailsTheLaunchWhenItsTimeRunsOut) {
  LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, "", Then::stayQuiet);
  auto launched = launch(peer, zrkDescriptor(), std::chrono::milliseconds(50));
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { launched.wait(waitScope_); })) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::OVERLOADED);
  } else {
    ADD_FAILURE() << "launched";
  }
}

TEST_F(RpcClientTest, WithoutAPreambleRpcStartsOnTheFirstByte) {
  LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, "", Then::serve, echoServer);
  std::unique_ptr<RpcClient> client = launch(peer, "").wait(waitScope_);
  EXPECT_EQ(echo(*client, "first byte"), "first byte");
}

TEST_F(RpcClientTest, ManyCallsInFlightAtOnceAllReturnTheirOwnAnswers) {
  LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, std::string(zrkDescriptor()), Then::serve, echoServer);
  std::unique_ptr<RpcClient> client = launch(peer, zrkDescriptor()).wait(waitScope_);
  auto echo = client->bootstrap().castAs<Echo>();
  std::vector<std::string> texts;
  std::vector<capnp::RemotePromise<Echo::EchoResults>> answers;
  for (int i = 0; i < 300; ++i) {
    // Mostly small calls, now and then one larger than the link's buffers.
    texts.push_back(std::to_string(i) + std::string(i % 50 == 0 ? 200000 : static_cast<std::size_t>(i), 'x'));
    auto request = echo.echoRequest();
    request.setText(texts.back());
    answers.push_back(request.send());
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(std::string(answers[i].wait(waitScope_).getText().cStr()), texts[i]);
  }
}

TEST_F(RpcClientTest, EveryDisconnectWaiterResolvesWhenThePeerGoes) {
  LoopbackRpcPeer peer(context_->getNetwork(), waitScope_, std::string(zrkDescriptor()), Then::serve, echoServer);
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
