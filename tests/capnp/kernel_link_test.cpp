// The link to a kernel against test kernels over real loopback TCP: the descriptor block,
// then the session protocol.

#include <gtest/gtest.h>

#include <string>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "async/hopefully.hpp"
#include "async/kj_io_context_thread.hpp"
#include "capnp/kernel_link.hpp"
#include "loopback_rpc_peer.hpp"

namespace orvane {
namespace {

// Answers `listNodes` with the expression it was asked for, so a round trip shows the RPC
// stream is intact on both sides of the block.
class EchoingSession final : public orvane_capnp::Session::Server {
 protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    auto paths = context.getResults().initPaths(1);
    paths.set(0, context.getParams().getPathExpression());
    return kj::READY_NOW;
  }
};

using testing::LoopbackRpcPeer;
using Then = LoopbackRpcPeer::Then;

// A kernel that writes `block` and then answers as an echoing session.
struct TestKernel : LoopbackRpcPeer {
  TestKernel(kj::Network& network, kj::WaitScope& waitScope, std::string block)
      : LoopbackRpcPeer(network, waitScope, std::move(block), Then::serve,
                        [] { return capnp::Capability::Client(kj::heap<EchoingSession>()); }) {}
};

std::string blockOf(const std::string& line) {
  std::string block(256, ' ');
  block.replace(0, line.size(), line);
  return block;
}

class KernelLinkTest : public ::testing::Test {
 protected:
  ~KernelLinkTest() noexcept override = default;

  kj::Promise<KernelLink> open(const LoopbackRpcPeer& kernel) {
    return openKernelLink(context_->getNetwork(), context_->getTimer(), "127.0.0.1", kernel.port(),
                          std::chrono::milliseconds(10000));
  }

  // The failure that breaks the opening of a link to `kernel`; fails the test when it opens.
  kj::Exception failure(const LoopbackRpcPeer& kernel) {
    KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { open(kernel).wait(waitScope_); })) {
      return kj::mv(*e);
    }
    ADD_FAILURE() << "the link opened";
    return KJ_EXCEPTION(FAILED, "(opened)");
  }

  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  kj::WaitScope& waitScope_ = context_->waitScope();
};

TEST(KernelReaderOptionsTest, AllowLargeMessagesAndDeepNesting) {
  const capnp::ReaderOptions options = kernelReaderOptions();
  EXPECT_EQ(options.traversalLimitInWords, 125'000'000u);
  EXPECT_EQ(options.nestingLimit, 64);
}

// The round trip needs the client to have read exactly the block: one byte short and it takes a
// blank for the start of an RPC frame, one byte over and it waits for a byte that never comes.
TEST_F(KernelLinkTest, ExactlyTheBlockIsConsumedThenTheSessionAnswers) {
  for (const std::string& block :
       {std::string(kj_asio::zrkDescriptor()), blockOf("{\"kind\":\"zrk\",\"protocol\":\"capnp\",\"version\":4}\n")}) {
    SCOPED_TRACE(block.substr(0, block.find('\n')));
    TestKernel kernel(context_->getNetwork(), waitScope_, block);
    KernelLink link = open(kernel).wait(waitScope_);
    auto request = link.session.listNodesRequest();
    request.setPathExpression("/dev1/demods/*/freq");
    auto response = request.send().wait(waitScope_);
    ASSERT_EQ(response.getPaths().size(), 1u);
    EXPECT_EQ(std::string(response.getPaths()[0].cStr()), "/dev1/demods/*/freq");
  }
}

TEST_F(KernelLinkTest, AKernelThatClosesInsideTheBlockFailsAsDisconnected) {
  LoopbackRpcPeer kernel(context_->getNetwork(), waitScope_, std::string(kj_asio::zrkDescriptor()).substr(0, 100),
                         Then::hangUp);
  EXPECT_EQ(failure(kernel).getType(), kj::Exception::Type::DISCONNECTED);
}

TEST_F(KernelLinkTest, AForeignBlockIsRefused) {
  struct Case {
    const char* name;
    std::string block;
  };
  const Case cases[] = {
      {"junk bytes", std::string(256, 'x')},
      {"an orchestrator", std::string(kj_asio::orchestratorDescriptor())},
      {"a kernel of another protocol", blockOf("{\"kind\": \"zrk\", \"protocol\": \"binmsg\"}\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKernel kernel(context_->getNetwork(), waitScope_, c.block);
    const kj::Exception e = failure(kernel);
    EXPECT_NE(kj_asio::kjDescription(e).find("unexpected connection preamble"), std::string::npos)
        << kj_asio::kjDescription(e);
  }
}

}  // namespace
}  // namespace orvane
