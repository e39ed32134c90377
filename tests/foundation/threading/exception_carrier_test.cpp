#include "foundation/threading/exception_carrier.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/log_capture.hpp"

namespace orvane::threading {
namespace {

std::exception_ptr failure(const std::string& text) {
  return std::make_exception_ptr(std::runtime_error(text));
}

std::string textOf(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Pops everything the carrier holds, oldest first.
std::vector<std::string> drain(ExceptionCarrier& carrier) {
  std::vector<std::string> texts;
  while (std::exception_ptr next = carrier.pop()) texts.push_back(textOf(next));
  return texts;
}

TEST(ExceptionCarrierTest, KeepsExceptionsOldestFirstUpToItsMaximum) {
  orvane::testing::LogCapture capture;
  ExceptionCarrier carrier(1024);
  for (int i = 0; i <= 1024; ++i) carrier.handle(failure("failure " + std::to_string(i)));

  const std::vector<std::string> texts = drain(carrier);
  ASSERT_EQ(texts.size(), 1024U);
  EXPECT_EQ(texts.front(), "failure 0");
  EXPECT_EQ(texts.back(), "failure 1023");
  // The one that did not fit is dropped, but not without a trace.
  EXPECT_TRUE(capture.contains(logging::debug, "failure 1024"));
  EXPECT_EQ(carrier.pop(), nullptr);
}

TEST(ExceptionCarrierTest, CloseRefusesAndReopenStartsAfresh) {
  ExceptionCarrier carrier(4);
  carrier.handle(failure("kept"));
  carrier.close();
  carrier.handle(failure("refused"));
  EXPECT_EQ(drain(carrier), std::vector<std::string>{"kept"});

  carrier.handle(failure("stale"));
  carrier.reopen();
  carrier.handle(failure("fresh"));
  EXPECT_EQ(drain(carrier), std::vector<std::string>{"fresh"});
}

TEST(ExceptionCarrierTest, RethrowThrowsTheOldestOnceAndIsQuietWhenEmpty) {
  ExceptionCarrier carrier(4);
  EXPECT_NO_THROW(carrier.rethrow());

  carrier.handle(failure("first"));
  carrier.handle(failure("second"));
  try {
    carrier.rethrow();
    ADD_FAILURE() << "nothing rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(drain(carrier), std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace orvane::threading
