#include "foundation/exceptions.hpp"

#include <stdexcept>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ResultCodes, TableTextsAndFallback) {
  struct Case {
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0x0000, "Success (no error)"},
      {0x4003, "Value or node not found"},
      {0x8000, "Error (general)"},
      {0x800D, "Command timed out"},
      {0x801B, "Device not found"},
      {0x9015, "The device is busy processing the current request"},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
      {0x4004, "Unknown error code"},
      {0x8021, "Unknown error code"},
      {-1, "Unknown error code"},
  };
  for (const auto& c : cases) EXPECT_EQ(getResultCodeMessage(c.code), c.text) << c.code;
  EXPECT_EQ(&getResultCodeMessage(0x4004), &getResultCodeMessage(0x8021));
}

TEST(ResultCodes, EveryDeviceStatusCodeHasAText) {
  for (std::int32_t code = 0x9000; code <= 0x9015; ++code) {
    EXPECT_NE(getResultCodeMessage(code), "Unknown error code") << std::hex << code;
  }
}

TEST(ResultCodes, Severity) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0},          {0x4000, 0x4000}, {0x4005, 0x4000}, {0x4006, 0x8000},
      {0x8000, 0x8000}, {0x9101, 0x8000}, {1, 0x8000},
  };
  for (const auto& [code, severity] : cases) EXPECT_EQ(getResultCodeSeverity(code), severity) << code;
}

TEST(Exceptions, BaseDefaultsAndCodes) {
  const VQException plain;
  EXPECT_STREQ(plain.what(), "VQException");
  EXPECT_EQ(plain.code(), 0x8000);
  EXPECT_EQ(VQInternalException("x").code(), 32783);
  EXPECT_EQ(VQException("m", 0x801B).code(), 0x801B);
  EXPECT_STREQ(VQInterruptException().what(), "VQInterruptException");
  EXPECT_STREQ(VQOutOfRangeException().what(), "VQOutOfRangeException");
  EXPECT_STREQ(VQSocketException().what(), "VQSocketException");
  EXPECT_EQ(VQIOConnectionResetException("reset").code(), 0x8000);
}

TEST(Exceptions, ClientFamilyMessages) {
  struct Case {
    ClientException exception;
    std::int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {ApiTimeoutException(), 0x800D,
       "VQAPITimeoutException with status code: 32781. Command timed out."},
      {ApiCommandException(), 0x800E,
       "VQAPICommandException with status code: 32782. Command failed internally."},
      {ApiLevelException(), 0x800C,
       "VQAPILevelException with status code: 32780. Connection invalid."},
      {ApiConnectionException("no route"), 0x800C,
       "VQAPIConnectionException with status code: 32780 - Connection invalid. Extended "
       "information: no route"},
      {ApiNotFoundException("/dev1/x"), 0x4003,
       "VQAPINotFoundException with status code: 16387 - Value or node not found. Extended "
       "information: Path '/dev1/x'."},
      {ApiTypeMismatchException("/dev1/y"), 0x801C,
       "VQAPITypeMismatchException with status code: 32796 - Command or provided arguments "
       "combination is not supported within this context. Extended information: Path '/dev1/y'."},
      {ApiInvalidKeywordException("fast"), 0x4005,
       "VQAPIInvalidKeywordException with status code: 16389 - Keyword could not be resolved. "
       "Extended information: Keyword 'fast'."},
      {ApiSampleLossException("gap"), 0x8021,
       "VQAPISampleLossException with status code: 32801 - Unknown error code. Extended "
       "information: gap"},
      {ApiLengthException(), 0x8010,
       "VQAPILengthException with status code: 32784. Provided buffer is too small."},
      {ApiInternalException(), 0x800F,
       "VQAPIInternalException with status code: 32783. Command failed on the server."},
      {ApiServerException(0x801B), 0x801B,
       "VQAPIServerException with status code: 32795. Device not found."},
      {ApiServerException(0x9003, "addr"), 0x9003,
       "VQAPIServerException with status code: 36867 - Requested block address belongs to an "
       "aperture, but the offset+length is above the active range. Extended information: addr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.exception.code(), c.code) << c.message;
    EXPECT_EQ(c.exception.what(), c.message);
  }
}

TEST(Exceptions, ThrowKeepsClassMessageCodeAndLocation) {
  const int line = __LINE__ + 2;
  try {
    ORVANE_THROW(ApiNotFoundException("/dev1/a"));
  } catch (const VQAPIException& e) {
    EXPECT_EQ(e.code(), 0x4003);
    EXPECT_NE(dynamic_cast<const ApiNotFoundException*>(&e), nullptr);
    EXPECT_EQ(describeException(e),
              std::string("Exception: ") + e.what() +
                  "\nSource: tests/foundation/exceptions_test.cpp:" + std::to_string(line));
    return;
  }
  FAIL() << "nothing thrown";
}

TEST(Exceptions, LocationSurvivesAnExceptionPointer) {
  std::exception_ptr carried;
  const int line = __LINE__ + 2;
  try {
    ORVANE_THROW(VQException("moved across"));
  } catch (...) {
    carried = std::current_exception();
  }
  EXPECT_EQ(describeException(carried), "Exception: moved across\nSource: "
                                        "tests/foundation/exceptions_test.cpp:" +
                                            std::to_string(line));
  try {
    std::rethrow_exception(carried);
  } catch (const VQException& e) {
    EXPECT_EQ(e.message(), "moved across");
  }
}

TEST(Exceptions, DescriptionWithoutLocation) {
  EXPECT_EQ(describeException(VQException("never thrown")), "Exception: never thrown");
  EXPECT_EQ(describeException(std::runtime_error("plain")), "Exception: plain");
  EXPECT_EQ(describeException(std::make_exception_ptr(42)), "Exception: <unknown exception type>");
  EXPECT_EQ(describeException(std::exception_ptr()), "Exception: <unknown exception type>");
}

// An exception that carries `depth` levels of nested exceptions, the innermost a runtime_error.
VQException nestedChain(int depth) {
  boost::exception_ptr inner = boost::copy_exception(std::runtime_error("innermost"));
  for (int i = 1; i < depth; ++i) {
    VQException level("level " + std::to_string(i));
    level << boost::errinfo_nested_exception(inner);
    inner = boost::copy_exception(level);
  }
  VQException outer("outer");
  outer << boost::errinfo_nested_exception(inner);
  return outer;
}

TEST(Exceptions, NestedExceptionsDescribeTheInnermost) {
  EXPECT_EQ(describeException(nestedChain(1)), "Exception: innermost");
  EXPECT_EQ(describeException(nestedChain(5)), "Exception: innermost");
  // Far deeper than the 512 levels followed: stops on the way, without crashing.
  const std::string deep = describeException(nestedChain(700));
  EXPECT_TRUE(deep.starts_with("Exception: level ")) << deep;
}

TEST(Exceptions, RelativeSourcePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"src/foundation/x.cpp", "src/foundation/x.cpp"},
      {"../src/a.cpp", "src/a.cpp"},
      {"./../src/b.cpp", "src/b.cpp"},
      {"/usr/include/boost/x.hpp", "/usr/include/boost/x.hpp"},
      {"\\\\server\\x.cpp", "\\\\server\\x.cpp"},
      {"C:\\src\\x.cpp", "C:\\src\\x.cpp"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(relativeSourcePath(in), out) << in;
}

TEST(Exceptions, DeviceStatusToResult) {
  const std::pair<std::uint16_t, std::int32_t> cases[] = {
      {0, 0x9000},      {21, 0x9015},     {22, 0x800F},
      {0xFFFD, 0x800F}, {0xFFFE, 0x9102}, {0xFFFF, 0x9101},
  };
  for (const auto& [status, result] : cases) {
    SCOPED_TRACE(::testing::Message() << "status " << status);
    EXPECT_EQ(deviceStatusToResult(status), result) << status;
    EXPECT_NE(getResultCodeMessage(result), "Unknown error code");
  }
}

TEST(DeferredAction, RunsOnceOnEveryExit) {
  int runs = 0;
  { DeferredAction action([&] { ++runs; }); }
  EXPECT_EQ(runs, 1);
  try {
    DeferredAction action([&] { ++runs; });
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace orvane
