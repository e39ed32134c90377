#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/schema.h>

#include "async/rpc_client.hpp"
#include "capnp/orchestrator.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

using orvane_capnp::Orchestrator;
using OrchestratorResult = orvane_capnp::Result<orvane_capnp::KernelDescriptor, Orchestrator::Error>;

TEST(OrchestratorSchema, TypeIdsAreTheProtocols) {
  struct Case {
    std::string name;
    std::uint64_t actual;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"Orchestrator", capnp::typeId<Orchestrator>(), 0xc4f8eb57ff6a6601ull},
      {"Orchestrator.ErrorCode", capnp::typeId<Orchestrator::ErrorCode>(), 0xfbae13420614145aull},
      {"Orchestrator.Error", capnp::typeId<Orchestrator::Error>(), 0x8e3d8f0587488365ull},
      {"DeviceInterface", capnp::typeId<orvane_capnp::DeviceInterface>(), 0xb2cb5725fb3efeccull},
      {"DeviceConnectionSettings", capnp::typeId<orvane_capnp::DeviceConnectionSettings>(), 0x9e93174950a60922ull},
      {"DeviceIdentifier", capnp::typeId<orvane_capnp::DeviceIdentifier>(), 0xad910ed0a4f023e7ull},
      {"ClientWireProtocol", capnp::typeId<orvane_capnp::ClientWireProtocol>(), 0xe1f874dc54525678ull},
      {"KernelDescriptor", capnp::typeId<orvane_capnp::KernelDescriptor>(), 0xb16d65575faa88acull},
      {"getKernelInfo$Params", capnp::typeId<Orchestrator::GetKernelInfoParams>(), 0xcbd1693fc328df64ull},
      {"getKernelInfo$Results", capnp::typeId<Orchestrator::GetKernelInfoResults>(), 0xcb4a5fc6ade29f58ull},
      {"getSelfKernelInfo$Params", capnp::typeId<Orchestrator::GetSelfKernelInfoParams>(), 0xab64c1f13848254bull},
      {"getSelfKernelInfo$Results", capnp::typeId<Orchestrator::GetSelfKernelInfoResults>(), 0xecf8b39ed4af8d7aull},
      {"getQrnKernelInfo$Params", capnp::typeId<Orchestrator::GetQrnKernelInfoParams>(), 0xff568f8e2818705full},
      {"getQrnKernelInfo$Results", capnp::typeId<Orchestrator::GetQrnKernelInfoResults>(), 0x8dc8e251a374095eull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected) << std::hex << "0x" << c.actual;
  }
  const capnp::InterfaceSchema orchestrator = capnp::Schema::from<Orchestrator>();
  EXPECT_EQ(orchestrator.getMethodByName("getKernelInfo").getOrdinal(), 0);
  EXPECT_EQ(orchestrator.getMethodByName("getSelfKernelInfo").getOrdinal(), 1);
  EXPECT_EQ(orchestrator.getMethodByName("getQrnKernelInfo").getOrdinal(), 2);
}

TEST(OrchestratorDescriptor, IsTheLineThenBlanksTo256Characters) {
  const std::string_view block = kj_asio::orchestratorDescriptor();
  const std::string_view line = "{\"kind\": \"orchestrator\", \"protocol\": \"capnp\"}\n";
  ASSERT_EQ(line.size(), 46u);
  ASSERT_EQ(block.size(), 256u);
  EXPECT_EQ(block.substr(0, 46), line);
  EXPECT_EQ(block.substr(46), std::string(210, ' '));
  EXPECT_EQ(block.data()[256], '\0');
  EXPECT_EQ(kj_asio::orchestratorDescriptor().data(), block.data());
}

TEST(OrchestratorConversions, WireProtocolAndDeviceInterface) {
  EXPECT_EQ(fromCapnp(orvane_capnp::ClientWireProtocol::BINMSG), WireProtocol::binmsg);
  EXPECT_EQ(fromCapnp(orvane_capnp::ClientWireProtocol::CAPNP), WireProtocol::capnp);
  try {
    fromCapnp(static_cast<orvane_capnp::ClientWireProtocol>(2));
    ADD_FAILURE() << "protocol 2 accepted";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "Unknown client wire protocol");
  }

  struct Case {
    std::uint32_t client;
    orvane_capnp::DeviceInterface wire;
  };
  const Case cases[] = {
      {0, orvane_capnp::DeviceInterface::NONE},    {1, orvane_capnp::DeviceInterface::USB},
      {2, orvane_capnp::DeviceInterface::IP},      {8, orvane_capnp::DeviceInterface::PCIE},
      {3, orvane_capnp::DeviceInterface::UNKNOWN}, {4, orvane_capnp::DeviceInterface::UNKNOWN},
      {16, orvane_capnp::DeviceInterface::UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    EXPECT_EQ(toCapnp(static_cast<DeviceInterface>(c.client)), c.wire);
  }
}

// An answer of `getKernelInfo` as the orchestrator might send it, built through untyped
// structs so that faults a well-behaved peer never writes can be made too.
class OrchestratorAnswer {
 public:
  // No `result` at all.
  OrchestratorAnswer() { results_ = message_.getRoot<capnp::AnyPointer>().initAsAnyStruct(0, 1); }

  // A `Result` with `dataWords` data words and tag `tag`.
  capnp::AnyStruct::Builder result(std::uint16_t dataWords, std::uint16_t tag) {
    auto result = results_.getPointerSection()[0].initAsAnyStruct(dataWords, 1);
    if (dataWords > 0) std::memcpy(result.getDataSection().begin(), &tag, sizeof tag);
    return result;
  }

  orvane_capnp::KernelDescriptor::Builder ok(std::uint16_t resultDataWords = 1) {
    return result(resultDataWords, 0).getPointerSection()[0].initAs<orvane_capnp::KernelDescriptor>();
  }

  Orchestrator::Error::Builder err(std::uint16_t tag = 1) {
    return result(1, tag).getPointerSection()[0].initAs<Orchestrator::Error>();
  }

  ExceptionOr<KernelDescriptor> parse() {
    return parseResponse(message_.getRoot<Orchestrator::GetKernelInfoResults>().asReader());
  }

 private:
  capnp::MallocMessageBuilder message_;
  capnp::AnyStruct::Builder results_ = nullptr;
};

constexpr std::array<std::uint8_t, 16> kUid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void fillKernel(orvane_capnp::KernelDescriptor::Builder kernel, std::size_t uidBytes = 16) {
  kernel.setHost("127.0.0.1");
  kernel.setPort(8004);
  kernel.setProtocol(orvane_capnp::ClientWireProtocol::CAPNP);
  kernel.setSessionProtocolVersion(3);
  kernel.setUid(capnp::Data::Reader(kUid.data(), uidBytes));
}

std::string failureText(ExceptionOr<KernelDescriptor>& outcome) {
  if (!outcome.hasException()) return "(no failure)";
  try {
    outcome.get();
  } catch (const VQException& e) {
    return std::to_string(e.code()) + ": " + e.what();
  }
  return "(not a VQException)";
}

TEST(OrchestratorResponse, AnOkAnswerGivesTheKernelsRecord) {
  OrchestratorAnswer answer;
  fillKernel(answer.ok());
  ExceptionOr<KernelDescriptor> outcome = answer.parse();
  ASSERT_TRUE(outcome.hasValue()) << failureText(outcome);
  KernelDescriptor expected{"127.0.0.1", 8004, {}, WireProtocol::capnp, 3};
  std::copy(kUid.begin(), kUid.end(), expected.uid.begin());
  EXPECT_EQ(outcome.value(), expected);
}

TEST(OrchestratorResponse, AResultWithoutDataSectionReadsAsOk) {
  OrchestratorAnswer answer;
  fillKernel(answer.ok(0));
  ExceptionOr<KernelDescriptor> outcome = answer.parse();
  ASSERT_TRUE(outcome.hasValue()) << failureText(outcome);
  EXPECT_EQ(outcome.value().port, 8004);
}

// Every fault of an answer is the request's failure, never a thrown exception.
TEST(OrchestratorResponse, FaultsAreFailedResults) {
  struct Case {
    std::string name;
    std::function<void(OrchestratorAnswer&)> build;
    std::string expected;
  };
  const Case cases[] = {
      {"no result", [](OrchestratorAnswer&) {},
       "32783: " + std::string(ApiInternalException("Received non-conformant response from orchestrator.").what())},
      {"err with a message",
       [](OrchestratorAnswer& a) {
         auto e = a.err();
         e.setCode(Orchestrator::ErrorCode::KERNEL_NOT_FOUND);
         e.setMessage("No kernel for DEV1");
       },
       "32782: " + std::string(ApiServerException(0x800E, "No kernel for DEV1").what())},
      {"err of another code",
       [](OrchestratorAnswer& a) {
         auto e = a.err();
         e.setCode(Orchestrator::ErrorCode::INTERFACE_MISMATCH);
         e.setMessage("No kernel for DEV1");
       },
       "32782: " + std::string(ApiServerException(0x800E, "No kernel for DEV1").what())},
      {"err of an unknown tag", [](OrchestratorAnswer& a) { a.err(2).setMessage("tag 2"); },
       "32782: " + std::string(ApiServerException(0x800E, "tag 2").what())},
      {"uid of 15 bytes", [](OrchestratorAnswer& a) { fillKernel(a.ok(), 15); },
       "32799: Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16"},
      {"no uid", [](OrchestratorAnswer& a) { fillKernel(a.ok(), 0); },
       "32799: Cannot deserialize UUID from capnp. The capnp data is 0 bytes instead of 16"},
      {"protocol 2",
       [](OrchestratorAnswer& a) {
         auto kernel = a.ok();
         fillKernel(kernel);
         kernel.setProtocol(static_cast<orvane_capnp::ClientWireProtocol>(2));
       },
       "32768: Unknown client wire protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrchestratorAnswer answer;
    c.build(answer);
    ExceptionOr<KernelDescriptor> outcome = answer.parse();
    EXPECT_EQ(failureText(outcome), c.expected);
  }
}

TEST(OrchestratorResponse, AnErrWithoutMessageHasEmptyExtendedInformation) {
  OrchestratorAnswer answer;
  answer.err().setCode(Orchestrator::ErrorCode::DEVICE_NOT_FOUND);
  ExceptionOr<KernelDescriptor> outcome = answer.parse();
  EXPECT_EQ(failureText(outcome), "32782: " + std::string(ApiServerException(0x800E, "").what()));
}

TEST(OrchestratorResponse, AMissingResultIsLoggedOnceAtDebug) {
  testing::LogCapture log;
  OrchestratorAnswer answer;
  (void)answer.parse();
  EXPECT_EQ(log.count(logging::Severity::debug, "Orchestrator returned an empty response, which is not allowed"), 1u);
}

TEST(OrchestratorResponse, AFailedCallIsAConnectionFailureWithItsDescription) {
  ExceptionOr<KernelDescriptor> outcome =
      returnError()(kj::Exception(kj::Exception::Type::DISCONNECTED, "here", 1, kj::str("link lost")));
  EXPECT_EQ(failureText(outcome),
            "32780: " + std::string(ApiConnectionException("link lost").what()));
}

}  // namespace
}  // namespace orvane
