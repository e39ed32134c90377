// The orchestrator's kernel declarations: the command line's form, what it refuses and why,
// and the directory's checks across declarations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include "simserver/kernel_directory.hpp"
#include "simserver/orchestrator_options.hpp"

namespace orvane::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kUid = "6f1c0f3e-0000-4000-8000-00000000000A";

TEST(KernelDeclaration, ParsesEveryFieldInAnyOrder) {
  const KernelDeclaration declaration = parseKernelDeclaration(
      std::string("devices=dev2001,DEV2002 protocol=binmsg  uid=") + kUid + " port=8101 host=localhost");
  EXPECT_EQ(declaration.kernel.host, "localhost");
  EXPECT_EQ(declaration.kernel.port, 8101);
  EXPECT_EQ(boost::uuids::to_string(declaration.kernel.uid), "6f1c0f3e-0000-4000-8000-00000000000a");
  EXPECT_EQ(declaration.kernel.protocol, WireProtocol::binmsg);
  EXPECT_EQ(declaration.kernel.sessionProtocolVersion, 0);
  EXPECT_THAT(declaration.devices, ElementsAre("dev2001", "dev2002"));

  const KernelDeclaration capnp = parseKernelDeclaration(
      std::string("host=127.0.0.1 port=65535 uid=") + kUid + " protocol=capnp devices=dev1");
  EXPECT_EQ(capnp.kernel.protocol, WireProtocol::capnp);
  EXPECT_EQ(capnp.kernel.sessionProtocolVersion, 1);
  EXPECT_EQ(capnp.kernel.port, 65535);
}

TEST(KernelDeclaration, RefusesWhatCannotBeRight) {
  const std::string uid = std::string("uid=") + kUid;
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "field 'host' missing"},
      {"host=h port=1 " + uid + " protocol=capnp", "field 'devices' missing"},
      {"host=h port=1 " + uid + " protocol=capnp devices=dev1 color=red", "unknown field 'color'"},
      {"host=h host=i port=1 " + uid + " protocol=capnp devices=dev1", "field 'host' given twice"},
      {"host=h port 1 " + uid + " protocol=capnp devices=dev1", "'port' is not key=value"},
      {"host= port=1 " + uid + " protocol=capnp devices=dev1", "host is empty"},
      {"host=h port=0 " + uid + " protocol=capnp devices=dev1", "port '0' is not 1 to 65535"},
      {"host=h port=65536 " + uid + " protocol=capnp devices=dev1", "port '65536' is not 1 to 65535"},
      {"host=h port=-1 " + uid + " protocol=capnp devices=dev1", "port '-1' is not 1 to 65535"},
      {"host=h port=99999999999999999999 " + uid + " protocol=capnp devices=dev1", "is not 1 to 65535"},
      {"host=h port=1 uid=6f1c0f3e-0000-4000-8000-00000000000 protocol=capnp devices=dev1", "is not a UUID"},
      {"host=h port=1 uid=6f1c0f3e-0000-4000-8000-00000000000g protocol=capnp devices=dev1", "is not a UUID"},
      {"host=h port=1 uid=6f1c0f3e00000-4000-8000-00000000000a protocol=capnp devices=dev1", "is not a UUID"},
      {"host=h port=1 " + uid + " protocol=http devices=dev1", "protocol 'http' is neither capnp nor binmsg"},
      {"host=h port=1 " + uid + " protocol=capnp devices=", "no device listed"},
      {"host=h port=1 " + uid + " protocol=capnp devices=dev1,foo", "device 'foo' is not 'dev' followed by digits"},
      {"host=h port=1 " + uid + " protocol=capnp devices=dev", "device 'dev' is not 'dev' followed by digits"},
      {"host=h port=1 " + uid + " protocol=capnp devices=dev1,DEV1", "device dev1 listed twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseKernelDeclaration(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const KernelDeclarationError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.why));
      EXPECT_THAT(e.what(), HasSubstr("kernel '" + c.text + "'"));
    }
  }
}

TEST(DeviceIdOf, TakesDevAndDigitsInAnyLetterCase) {
  EXPECT_EQ(deviceIdOf("DEV8001"), "dev8001");
  EXPECT_EQ(deviceIdOf("Dev12"), "dev12");
  for (const char* text : {"", "dev", "8001", "dev80a1", "xdev1", "dev-1", "/dev1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(deviceIdOf(text), std::nullopt);
  }
}

KernelDeclaration declared(const char* uid, std::vector<std::string> devices) {
  return KernelDeclaration{KernelDescriptor{"127.0.0.1", 9000, parseUid(uid, "uid"), WireProtocol::capnp, 1},
                           std::move(devices)};
}

TEST(KernelDirectory, AnswersForDeclaredDevicesOnly) {
  const KernelDescriptor self{"127.0.0.1", 8000, parseUid("00000000-0000-0000-0000-000000000001", "uid"),
                              WireProtocol::capnp, 1};
  const KernelDirectory directory(self, {declared("00000000-0000-0000-0000-000000000002", {"dev1", "dev2"}),
                                         declared("00000000-0000-0000-0000-000000000003", {"dev3"})});
  ASSERT_NE(directory.declaredKernelOf("dev2"), nullptr);
  EXPECT_EQ(directory.declaredKernelOf("dev2")->uid, directory.others()[0].kernel.uid);
  EXPECT_EQ(directory.declaredKernelOf("dev3")->uid, directory.others()[1].kernel.uid);
  EXPECT_EQ(directory.declaredKernelOf("dev4"), nullptr);
  EXPECT_EQ(directory.self(), self);
}

TEST(KernelDirectory, RefusesADeviceOfTwoKernelsAndAUidOfTwo) {
  const KernelDescriptor self{"127.0.0.1", 8000, parseUid("00000000-0000-0000-0000-000000000001", "uid"),
                              WireProtocol::capnp, 1};
  EXPECT_THROW(KernelDirectory(self, {declared("00000000-0000-0000-0000-000000000002", {"dev1"}),
                                      declared("00000000-0000-0000-0000-000000000003", {"dev1"})}),
               KernelDeclarationError);
  EXPECT_THROW(KernelDirectory(self, {declared("00000000-0000-0000-0000-000000000002", {"dev1"}),
                                      declared("00000000-0000-0000-0000-000000000002", {"dev2"})}),
               KernelDeclarationError);
  EXPECT_THROW(KernelDirectory(self, {declared("00000000-0000-0000-0000-000000000001", {"dev1"})}),
               KernelDeclarationError);
}

TEST(OrchestratorSettings, CheckOptionsThatBelongTogether) {
  EXPECT_EQ(orchestratorSettings({}), std::nullopt);
  const struct {
    OrchestratorArguments arguments;
    const char* why;
  } cases[] = {
      {{std::nullopt, kUid, {}, true}, "--kernel-uid needs --orchestrator-port"},
      {{std::nullopt, std::nullopt, {"host=h"}, true}, "--kernel needs --orchestrator-port"},
      {{0u, std::nullopt, {}, false}, "--orchestrator-port needs --capnp-port"},
      {{65536u, std::nullopt, {}, true}, "--orchestrator-port must be 0 to 65535"},
      {{0u, "not-a-uid", {}, true}, "--kernel-uid: 'not-a-uid' is not a UUID"},
      {{0u, kUid, {std::string("host=h port=1 uid=") + kUid + " protocol=capnp devices=dev1"}, true},
       "names two kernels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      orchestratorSettings(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const KernelDeclarationError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.why));
    }
  }
  const auto settings = orchestratorSettings({8004u, kUid, {"host=h port=1 uid=00000000-0000-0000-0000-000000000002 protocol=binmsg devices=dev1"}, true});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->port, 8004);
  EXPECT_EQ(boost::uuids::to_string(settings->kernelUid), "6f1c0f3e-0000-4000-8000-00000000000a");
  ASSERT_EQ(settings->kernels.size(), 1u);
  EXPECT_NE(orchestratorSettings({0u, std::nullopt, {}, true})->kernelUid, boost::uuids::uuid{});
}

}  // namespace
}  // namespace orvane::sim
