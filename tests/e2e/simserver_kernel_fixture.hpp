#pragma once

// simserver's session-protocol kernel as a GoogleTest fixture, for the tests of the kernel
// connection over real TCP.

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include <string>

#include "capnp/capnp_connection.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {

// A fresh simserver with its kernel for every test (server().kernelPort()), and a kj event loop
// on the test's own thread, which turns while the test awaits a call of its connection.
class SimServerKernelTest : public SimServerTest {
 protected:
  explicit SimServerKernelTest(const std::string& scenarioJson = {})
      : SimServerTest(scenarioJson, ServerScope::test, {"--capnp-port", "0"}) {}
  // kj's destructors may throw; GoogleTest's fixtures may not.
  ~SimServerKernelTest() noexcept override = default;

  // Turns the loop until `result` is settled; its outcome.
  template <class T>
  auto await(AsyncClientConnection::Hopefully<T>&& result) {
    return result.wait(io_.waitScope);
  }

  kj::AsyncIoContext io_ = kj::setupAsyncIo();
};

}  // namespace orvane::test
