// ApiSession against the simulated data server: the revision check, the state a connect builds
// and the module side's sessions.

#include <string>

#include <gtest/gtest.h>

#include "capi/api_session.hpp"
#include "capi/api_session_state.hpp"
#include "capi/connection_proxy.hpp"
#include "orvane/vqapi.h"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace orvane {
namespace {

std::string scenarioWithRevision(const std::string& about) {
  return R"({"aboutrevision": ")" + about + R"(", "devices": [{"id": "dev8001", "type": "KORAX8", "profile": false,
            "nodes": {"/oscs/0/freq": 1.0}}]})";
}

std::string lastErrorOf(VQConnectionProxy* handle) {
  char buffer[512];
  return vqAPIGetLastError(handle, buffer, sizeof buffer) == ::VQ_SUCCESS ? buffer : "(unreadable)";
}

TEST(ApiSessionRevision, RefusesDataServersBelowTheMinimum) {
  struct Case {
    const char* revision;
    bool accepted;
  };
  for (const Case& c : {Case{"0.0.15728", false}, Case{"0.0.15729", true}, Case{"0.1.0", true}, Case{"1.0.0", true}}) {
    SCOPED_TRACE(c.revision);
    test::SimServerProcess server(scenarioWithRevision(c.revision));
    VQConnectionProxy* handle = nullptr;
    ASSERT_EQ(vqAPIInit(&handle), ::VQ_SUCCESS);
    const ::VQResult_enum code = vqAPIConnect(handle, "127.0.0.1", server.port());
    if (c.accepted) {
      EXPECT_EQ(code, ::VQ_SUCCESS);
      EXPECT_NE(handle->session, nullptr);
    } else {
      EXPECT_EQ(code, ::VQ_ERROR_GENERAL);
      EXPECT_EQ(lastErrorOf(handle),
                "The Data Server version is below 0.0.15729. Please update the Orvane Data Server.");
      // The failed connect discarded the session; the next call makes a new one.
      EXPECT_EQ(handle->session, nullptr);
    }
    EXPECT_EQ(vqAPIDestroy(handle), ::VQ_SUCCESS);
  }
}

TEST(ApiSession, EveryConnectBuildsAFreshStateAndDisconnectKeepsIt) {
  test::SimServerProcess server(scenarioWithRevision("23.2.41338"));
  ApiSession session;
  EXPECT_THROW(session.client(), VQException);
  session.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  ClientSession* first = &session.client();
  EXPECT_EQ(first->getDouble("/dev8001/oscs/0/freq"), 1.0);
  session.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  EXPECT_NE(&session.client(), first);
  EXPECT_EQ(session.client().getConnectionApiLevel(), VQ_API_LEVEL6);

  session.disconnect();
  EXPECT_THROW(session.client().getDouble("/dev8001/oscs/0/freq"), VQException);
  session.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  EXPECT_EQ(session.client().getDouble("/dev8001/oscs/0/freq"), 1.0);
}

TEST(ApiSession, VectorsToWildcardPathsAreRefusedBeforeAnythingIsSent) {
  ApiSession session;  // not even connected: the check comes first
  const double value = 1.0;
  try {
    session.setVector("/dev8001/waves/*", &value, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 1);
    FAIL() << "nothing thrown";
  } catch (const VQException& e) {
    EXPECT_EQ(e.code(), 0x800F);
    EXPECT_STREQ(e.what(), "Setting vector to wildcard paths is not supported.");
  }
}

TEST(CreateApiClientSession, GivesTheModuleSideConnectedSessionsOfTheirOwn) {
  test::SimServerProcess server(scenarioWithRevision("23.2.41338"));
  threading::ExceptionCarrier carrier(4);
  ApiSessionState state;
  createApiClientSession(state, "127.0.0.1", server.port(), VQ_API_LEVEL0, "text", carrier);
  ASSERT_NE(state.session, nullptr);
  ASSERT_NE(state.modules, nullptr);
  EXPECT_EQ(state.modules->moduleText(), "text");
  EXPECT_EQ(&state.modules->carrier(), &carrier);

  // The session is made unconnected; each module session is connected, at level 1 for 0.
  EXPECT_FALSE(state.session->connection().isConnected());
  const std::unique_ptr<ClientSession> moduleSession = state.modules->makeModuleSession();
  EXPECT_TRUE(moduleSession->connection().isConnected());
  EXPECT_EQ(moduleSession->getApiLevel(), VQ_API_LEVEL1);
  EXPECT_EQ(moduleSession->getDouble("/dev8001/oscs/0/freq"), 1.0);
}

}  // namespace
}  // namespace orvane
