#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "capnp/basic_async_capnp_connection.hpp"
#include "fake_kernel.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::testing {

// Session calls on the client's end of a two-party link, an in-process kernel on the other end,
// all on one event loop.
class SessionLinkTest : public ::testing::Test {
 protected:
  // The kernel's capabilities go before the event loop.
  ~SessionLinkTest() noexcept override { kernel.handles.clear(); }

  std::unique_ptr<BasicAsyncCapnpConnection> newConnection() {
    return std::make_unique<BasicAsyncCapnpConnection>(client_.bootstrap().castAs<orvane_capnp::Session>());
  }

  template <class T>
  ExceptionOr<T> await(Hopefully<T>&& result) {
    return result.wait(io_.waitScope);
  }

  // The result of `set`, the caller's view of a set call.
  ExceptionOr<void> setInt(const std::string& path, SetValueMode mode) {
    return await(connection->set(path, std::int64_t{5}, mode));
  }

  // Lets the link deliver what is in flight.
  void flush() { await(connection->listNodes("/flush", 0)); }

  // Breaks the link as a kernel that dies.
  void killKernel() { pipe_.ends[1]->shutdownWrite(); kernelSide_ = nullptr; }

  // Streams one value to the client through the kernel's handle `i`.
  kj::Promise<void> streamOne(std::size_t i) {
    auto request = kernel.handles[i].sendValuesRequest();
    annotate(request.initValues(1)[0], "/dev1/a", 1, doubleValue(1.0));
    return request.send();
  }

  // Streamed calls settle before they are served; an ordinary call behind them is served after.
  void barrier(std::size_t i) {
    kernel.handles[i].typelessRequest(0xf51e28a7f5b41574ull, 1, nullptr).send().then([](auto&&) {}, [](kj::Exception&&) {})
        .wait(io_.waitScope);
  }

  // How the client answers values streamed after its subscription ended: the refusal of one
  // streamed batch fails the stream's next call.
  kj::Maybe<kj::Exception> refusalOfStreamedValues(std::size_t i) {
    barrier(i);
    auto first = streamOne(i);
    barrier(i);
    return kj::runCatchingExceptions([&] {
      first.wait(io_.waitScope);
      streamOne(i).wait(io_.waitScope);
    });
  }

  FakeKernelScript kernel;
  LogCapture logs;

 private:
  kj::AsyncIoContext io_ = kj::setupAsyncIo();
  kj::TwoWayPipe pipe_ = io_.provider->newTwoWayPipe();
  kj::Own<capnp::TwoPartyClient> kernelSide_ =
      kj::heap<capnp::TwoPartyClient>(*pipe_.ends[1], kj::heap<FakeKernel>(kernel), capnp::rpc::twoparty::Side::SERVER);
  capnp::TwoPartyClient client_{*pipe_.ends[0]};

 protected:
  std::unique_ptr<BasicAsyncCapnpConnection> connection = newConnection();
  kj::WaitScope& waitScope() { return io_.waitScope; }
};

// Checks that `result` failed with an E whose text holds `extended`.
template <class E>
void expectFailure(const ExceptionOr<void>& result, const std::string& extended) {
  ASSERT_TRUE(result.hasException());
  try {
    std::rethrow_exception(result.exception());
  } catch (const E& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(extended));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception: " << e.what();
  }
}

}  // namespace orvane::testing
