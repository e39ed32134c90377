#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_connection.hpp"
#include "recording_sink.hpp"
#include "session/client_session.hpp"

namespace orvane::test {

// A session over a fake connection, with a recording sink set.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    auto connection = std::make_unique<FakeConnection>();
    fake = connection.get();
    session = std::make_unique<ClientSession>("localhost", 8004, std::move(connection), VQ_API_LEVEL6);
    session->setApiCommandInfoSink(&sink);
  }

  // Connects and forgets what that recorded.
  void connect() {
    session->connect();
    fake->calls.clear();
    sink.records.clear();
  }

  // The calls the fake connection recorded that begin with `prefix`, in order.
  std::vector<std::string> callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : fake->calls) {
      if (call.starts_with(prefix)) found.push_back(call);
    }
    return found;
  }

  FakeConnection* fake;
  RecordingSink sink;
  std::unique_ptr<ClientSession> session;
};

}  // namespace orvane::test
