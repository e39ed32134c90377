// simserver's orchestrator over real TCP: its descriptor block, the kernel it names for itself
// and for each device (its own kernel's present devices and the declared kernels'), and the
// refusal of every other device, read with the client's own answer conversion.

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "async/rpc_client.hpp"
#include "capnp/capnp_connection.hpp"
#include "capnp/orchestrator.hpp"
#include "foundation/exceptions.hpp"
#include "simserver_fixture.hpp"
#include "simserver_program.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;

constexpr const char* kOwnUid = "10000000-0000-4000-8000-000000000001";
constexpr const char* kCapnpUid = "20000000-0000-4000-8000-000000000002";
constexpr const char* kBinmsgUid = "30000000-0000-4000-8000-000000000003";

constexpr const char* kScenario = R"({
  "devices": [{"id": "dev8001", "type": "PLAIN", "profile": false, "nodes": {"/x": 1}}]
})";

boost::uuids::uuid uid(const char* text) {
  boost::uuids::uuid value{};
  std::string hex;
  for (const char* c = text; *c != 0; ++c) {
    if (*c != '-') hex.push_back(*c);
  }
  for (std::size_t i = 0; i < 16; ++i) value.data[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return value;
}

KernelDescriptor kernel(std::uint16_t port, const char* uidText, WireProtocol protocol) {
  return KernelDescriptor{"127.0.0.1", port, uid(uidText), protocol, protocol == WireProtocol::capnp ? std::uint16_t{1} : std::uint16_t{0}};
}

class NoSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader) override {}
};

// One simserver with its kernel and orchestrator, which declares two more kernels (on ports
// nothing needs to listen on: the orchestrator only names them).
class SimOrchestratorTest : public ::testing::Test {
 protected:
  SimOrchestratorTest()
      : program_(kScenario, {"--port", "0", "--capnp-port", "0", "--orchestrator-port", "0", "--kernel-uid", kOwnUid,
                             "--kernel",
                             std::string("host=127.0.0.1 port=7001 uid=") + kCapnpUid +
                                 " protocol=capnp devices=dev2001,DEV2002",
                             "--kernel",
                             std::string("host=127.0.0.1 port=7002 uid=") + kBinmsgUid + " protocol=binmsg devices=dev3001"}) {
    client_ = kj_asio::RpcClient::launch(io_.provider->getNetwork(), io_.provider->getTimer(), "127.0.0.1",
                                         program_.orchestratorPort(), capnp::ReaderOptions(),
                                         kj_asio::orchestratorDescriptor())
                  .wait(io_.waitScope);
    orchestrator_ = client_->bootstrap().castAs<orvane_capnp::Orchestrator>();
  }
  ~SimOrchestratorTest() noexcept override = default;

  ExceptionOr<KernelDescriptor> kernelOf(const std::string& device) {
    auto request = orchestrator_.getKernelInfoRequest();
    request.initDevice().setDeviceId(device);
    auto settings = request.initDevConnSettings();
    settings.setDisableKernelAutoLaunch(false);
    settings.setInterface(orvane_capnp::DeviceInterface::UNKNOWN);
    return parseResponse(request.send().wait(io_.waitScope));
  }

  ExceptionOr<KernelDescriptor> selfKernel() {
    return parseResponse(orchestrator_.getSelfKernelInfoRequest().send().wait(io_.waitScope));
  }

  test::SimServerProgram program_;
  kj::AsyncIoContext io_ = kj::setupAsyncIo();
  std::unique_ptr<kj_asio::RpcClient> client_;
  orvane_capnp::Orchestrator::Client orchestrator_{nullptr};
};

TEST_F(SimOrchestratorTest, ReportsItsPortOnALineOfItsOwn) {
  EXPECT_NE(program_.orchestratorPort(), 0);
  EXPECT_NE(program_.orchestratorPort(), program_.kernelPort());
  EXPECT_NE(program_.orchestratorPort(), program_.port());
}

TEST_F(SimOrchestratorTest, OpensEveryConnectionWithTheOrchestratorsDescriptorBlock) {
  const int fd = test::rawConnection(program_.orchestratorPort());
  ASSERT_GE(fd, 0);
  const std::string block = test::receiveBytes(fd, 256);
  ::close(fd);
  ASSERT_EQ(block.size(), 256u);
  EXPECT_EQ(block, kj_asio::orchestratorDescriptor());
  EXPECT_EQ(block.substr(0, 46), "{\"kind\": \"orchestrator\", \"protocol\": \"capnp\"}\n");
}

TEST_F(SimOrchestratorTest, NamesItsOwnKernelForItself) {
  EXPECT_EQ(selfKernel().get(), kernel(program_.kernelPort(), kOwnUid, WireProtocol::capnp));
}

TEST_F(SimOrchestratorTest, NamesTheKernelOfEveryKnownDevice) {
  const struct {
    const char* device;
    KernelDescriptor expected;
  } cases[] = {
      {"DEV8001", kernel(program_.kernelPort(), kOwnUid, WireProtocol::capnp)},
      {"dev8001", kernel(program_.kernelPort(), kOwnUid, WireProtocol::capnp)},
      {"DEV2001", kernel(7001, kCapnpUid, WireProtocol::capnp)},
      {"DEV2002", kernel(7001, kCapnpUid, WireProtocol::capnp)},
      {"DEV3001", kernel(7002, kBinmsgUid, WireProtocol::binmsg)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(kernelOf(c.device).get(), c.expected);
  }
}

TEST_F(SimOrchestratorTest, AnswersDeviceNotFoundForEveryOtherDevice) {
  for (const char* device : {"DEV4242", "DEV80011", "DEV", "8001", "foo", ""}) {
    SCOPED_TRACE(device);
    auto request = orchestrator_.getKernelInfoRequest();
    request.initDevice().setDeviceId(device);
    const auto response = request.send().wait(io_.waitScope);
    ASSERT_TRUE(response.getResult().isErr());
    EXPECT_EQ(response.getResult().getErr().getCode(), orvane_capnp::Orchestrator::ErrorCode::DEVICE_NOT_FOUND);
    try {
      kernelOf(device).get();
      ADD_FAILURE() << "no failure";
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.code(), 0x800E);
      EXPECT_THAT(e.what(), HasSubstr(std::string("Device '") + device + "' not found."));
    }
  }
}

// The own kernel's devices are those the simulation holds at the moment of the question.
TEST_F(SimOrchestratorTest, FollowsTheDevicesItsOwnKernelServes) {
  NoSink sink;
  CapnProtoConnection steering(io_.provider->getNetwork(), io_.provider->getTimer(), sink);
  steering.connect("127.0.0.1", program_.kernelPort(), VQ_API_LEVEL6).wait(io_.waitScope).get();
  EXPECT_TRUE(kernelOf("DEV8100").hasException());

  steering
      .setStringData(NodePath("/sim/devices/add"), R"({"id": "dev8100", "type": "PLAIN", "profile": false})",
                     SetValueMode::set)
      .wait(io_.waitScope)
      .get();
  EXPECT_EQ(kernelOf("DEV8100").get(), kernel(program_.kernelPort(), kOwnUid, WireProtocol::capnp));

  steering.setStringData(NodePath("/sim/devices/remove"), "dev8100", SetValueMode::set).wait(io_.waitScope).get();
  EXPECT_TRUE(kernelOf("DEV8100").hasException());
}

// The kernel it names for itself is the program's own, reachable where it says.
TEST_F(SimOrchestratorTest, ItsOwnKernelAnswersWhereItIsNamed) {
  const KernelDescriptor self = selfKernel().get();
  NoSink sink;
  CapnProtoConnection connection(io_.provider->getNetwork(), io_.provider->getTimer(), sink);
  connection.connect(self.host, self.port, VQ_API_LEVEL6).wait(io_.waitScope).get();
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev8001/x")).wait(io_.waitScope).get(), 1);
}

TEST_F(SimOrchestratorTest, ServesSeveralClientsAndOutlivesOneThatSendsGarbage) {
  const int fd = test::rawConnection(program_.orchestratorPort());
  ASSERT_GE(fd, 0);
  const std::string garbage(4096, '\xff');
  EXPECT_EQ(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
  ::close(fd);

  auto second = kj_asio::RpcClient::launch(io_.provider->getNetwork(), io_.provider->getTimer(), "127.0.0.1",
                                           program_.orchestratorPort(), capnp::ReaderOptions(),
                                           kj_asio::orchestratorDescriptor())
                    .wait(io_.waitScope);
  auto response = second->bootstrap().castAs<orvane_capnp::Orchestrator>().getSelfKernelInfoRequest().send().wait(
      io_.waitScope);
  EXPECT_EQ(parseResponse(kj::mv(response)).get().port, program_.kernelPort());
  EXPECT_EQ(kernelOf("DEV2001").get().port, 7001);
}

// A mistake in the orchestrator's options is a usage error: the reason on standard error,
// exit code 2, nothing served.
TEST(SimOrchestratorProgram, RefusesOptionsThatCannotWork) {
  const struct {
    std::vector<std::string> options;
    const char* why;
  } cases[] = {
      {{"--orchestrator-port", "0"}, "--orchestrator-port needs --capnp-port"},
      {{"--capnp-port", "0", "--kernel", "host=h"}, "--kernel needs --orchestrator-port"},
      {{"--capnp-port", "0", "--orchestrator-port", "0", "--kernel",
        std::string("host=127.0.0.1 port=0 uid=") + kCapnpUid + " protocol=capnp devices=dev1"},
       "port '0' is not 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args{SIMSERVER_PROGRAM, "--port", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    test::ChildProcess program(args);
    EXPECT_EQ(program.wait(), 2);
    EXPECT_THAT(program.err(), ::testing::StartsWith("simserver: "));
    EXPECT_THAT(program.err(), HasSubstr(c.why));
    EXPECT_EQ(program.out(), "");
  }
}

}  // namespace
}  // namespace orvane
