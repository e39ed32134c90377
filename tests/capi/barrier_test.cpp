// The exception barrier: what each kind of exception becomes, what is logged and what the
// handle keeps.

#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "capi/api_session.hpp"
#include "capi/exception_barrier.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

struct BarrierCase {
  const char* name;
  std::function<void()> work;
  unsigned code;
  std::string message;
  const char* logged;  // heading of the error record, or null for none
};

TEST(CallWithExceptionBarrier, TurnsEveryExceptionIntoItsCodeAndMessage) {
  const BarrierCase cases[] = {
      {"returns", [] {}, 0, "", nullptr},
      {"client exception", [] { ORVANE_THROW(ApiLengthException()); }, 0x8010,
       ApiLengthException().what(), nullptr},
      {"server refusal", [] { ORVANE_THROW(ApiServerException(0x9004)); }, 0x9004,
       ApiServerException(0x9004).what(), nullptr},
      {"VQException", [] { ORVANE_THROW(VQInternalException("inside")); }, 0x800F, "inside",
       "Caught VQException:\n"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 0x8002, std::bad_alloc().what(),
       "Caught std::bad_alloc exception:\n"},
      {"std exception", [] { throw std::runtime_error("plain"); }, 0x8000, "plain", "Caught std exception:\n"},
      {"empty function", std::function<void()>(), 0x8000, std::bad_function_call().what(), "Caught std exception:\n"},
      {"anything else", [] { throw 42; }, 0x8000, "Unknown error", "Caught unknown exception:\n"},
  };
  for (const BarrierCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    std::string message = "previous";
    EXPECT_EQ(static_cast<unsigned>(callWithExceptionBarrier(c.work, &message)), c.code);
    EXPECT_EQ(message, c.code == 0 ? "previous" : c.message);
    EXPECT_EQ(log.count(logging::error), c.logged == nullptr ? 0u : 1u);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(logging::error, c.logged));
    }
    // Without a message target the code is the same.
    EXPECT_EQ(static_cast<unsigned>(callWithExceptionBarrier(c.work, nullptr)), c.code);
  }
}

TEST(ApiExceptionBarrier, InvalidHandlesRunNothing) {
  bool ran = false;
  const auto work = [&](ApiSession&) { ran = true; };
  EXPECT_EQ(apiExceptionBarrier<ApiSession>(nullptr, work, true), ::VQ_ERROR_CONNECTION);
  VQConnectionProxy dead;
  dead.tag = 0x12345678;
  dead.lastError = "kept";
  EXPECT_EQ(apiExceptionBarrier<ApiSession>(&dead, work, true), ::VQ_ERROR_CONNECTION);
  EXPECT_FALSE(ran);
  EXPECT_EQ(dead.lastError, "kept");
  EXPECT_EQ(dead.session, nullptr);
  dead.tag = VQConnectionProxy::kLiveTag;
}

TEST(ApiExceptionBarrier, MakesTheSessionOnceAndStoresEveryMessage) {
  VQConnectionProxy handle;
  ApiSession* first = nullptr;
  EXPECT_EQ(apiExceptionBarrier<ApiSession>(&handle, [&](ApiSession& s) { first = &s; }, true), ::VQ_SUCCESS);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(handle.session.get(), first);

  EXPECT_EQ(apiExceptionBarrier<ApiSession>(
                &handle, [](ApiSession&) { throw std::runtime_error("failed"); }, true),
            ::VQ_ERROR_GENERAL);
  EXPECT_EQ(handle.lastError, "failed");
  EXPECT_EQ(handle.session.get(), first);

  // A node call before any connect.
  EXPECT_EQ(apiExceptionBarrier<ApiSession>(&handle, [](ApiSession& s) { s.client(); }, true), ::VQ_ERROR_CONNECTION);
  EXPECT_EQ(handle.lastError, "Connection invalid");

  EXPECT_EQ(apiExceptionBarrier<ApiSession>(&handle, [](ApiSession&) {}, true), ::VQ_SUCCESS);
  EXPECT_EQ(handle.lastError, "");
}

TEST(VQConnectionProxy, LastErrorNeedsRoomForItsTerminator) {
  VQConnectionProxy handle;
  handle.setLastError("four");
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(callWithExceptionBarrier([&] { handle.getLastError(buffer, 4); }, nullptr), ::VQ_ERROR_LENGTH);
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_EQ(callWithExceptionBarrier([&] { handle.getLastError(buffer, 5); }, nullptr), ::VQ_SUCCESS);
  EXPECT_STREQ(buffer, "four");
}

}  // namespace
}  // namespace orvane
