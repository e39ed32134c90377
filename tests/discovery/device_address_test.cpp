#include "discovery/device_address.hpp"

#include <string>
#include <thread>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

using A = ParsedDeviceAddress;

constexpr std::uint32_t VRN = 1, KEX = 2, PZ = 4, KORAX = 8, TRV = 16, HOLVA = 32, TRVACC = 128, BLX = 256;

TEST(ParseDeviceAddress, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    std::uint32_t flags;
    std::uint32_t family;
    std::uint32_t serial;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"192.168.1.20:8004", A::hostKnown | A::portGiven, 0, 0, "192.168.1.20", 8004},
      {"255.0.0.1:0", A::hostKnown | A::portGiven, 0, 0, "255.0.0.1", 0},
      {"dev1234", A::familyKnown | A::serialKnown, VRN, 1234, "", 0},
      {"DEV8123", A::familyKnown | A::serialKnown, KORAX, 8123, "", 0},
      {"dev0042", A::familyKnown | A::serialKnown, VRN, 42, "", 0},
      {"dev15000", A::serialKnown, 0, 15000, "", 0},
      {"dev24000", A::serialKnown, 0, 24000, "", 0},
      {"dev2500", A::familyKnown | A::serialKnown, KEX, 2500, "", 0},
      {"dev18500", A::familyKnown | A::serialKnown, VRN, 18500, "", 0},
      {"dev10001", A::familyKnown | A::serialKnown, HOLVA, 10001, "", 0},
      {"dev13999", A::familyKnown | A::serialKnown, TRV, 13999, "", 0},
      {"dev16000", A::familyKnown | A::serialKnown, TRVACC, 16000, "", 0},
      {"dev23999", A::familyKnown | A::serialKnown, BLX, 23999, "", 0},
      {"vrn-dev5000", A::familyKnown | A::serialKnown, VRN, 5000, "", 0},
      {"KEX-dev2100", A::familyKnown | A::serialKnown, KEX, 2100, "", 0},
      {"Korax-Dev9000", A::familyKnown | A::serialKnown, KORAX, 9000, "", 0},
      {"trvacc-dev16001", A::familyKnown | A::serialKnown, TRVACC, 16001, "", 0},
      {"blx-dev1", A::familyKnown | A::serialKnown, BLX, 1, "", 0},
      {"dev1234:8010", A::familyKnown | A::serialKnown | A::portGiven, VRN, 1234, "", 8010},
      {"pz-dev3456.local:8004", A::familyKnown | A::serialKnown | A::hostKnown | A::portGiven, PZ, 3456,
       "pz-dev3456.local", 8004},
      {"PZ-Dev3456.Lab.Local", A::familyKnown | A::serialKnown | A::hostKnown, PZ, 3456, "PZ-Dev3456.Lab.Local", 0},
      {"myhost:8010", A::hostKnown | A::portGiven, 0, 0, "myhost", 8010},
      {"myhost", A::hostKnown, 0, 0, "myhost", 0},
      {"1234", A::hostKnown, 0, 0, "1234", 0},
      {"mydev1234", A::hostKnown, 0, 0, "mydev1234", 0},
      {"dev1234 ", A::hostKnown, 0, 0, "dev1234 ", 0},
      {"dev-1234", A::hostKnown, 0, 0, "dev-1234", 0},
      {"1.2.3:80", A::hostKnown | A::portGiven, 0, 0, "1.2.3", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedDeviceAddress p = parseDeviceAddress(c.text);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.family, c.family);
    EXPECT_EQ(p.serial, c.serial);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_TRUE(p.deviceType.empty());
    EXPECT_TRUE(p.interfaces.empty());
  }
}

TEST(ParseDeviceAddress, RefusesWithCodeAndText) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"192.168.1.20", "Plain IP should be provided with explicit port number."},
      {"dev3456.local", "Use prefixed device name (e.g. 'pz-devNNN') in hostname context."},
      {"dev3456.local:8004", "Use prefixed device name (e.g. 'pz-devNNN') in hostname context."},
      {"a:b:c", "No valid device serial string."},
      {"", "No valid device serial string."},
      {"myhost:", "No valid device serial string."},
      {"myhost:80a", "No valid device serial string."},
      {":8004", "No valid device serial string."},
      {"999.1.1.1:8004", "No valid device serial string."},
      {"1.2.3.256:8004", "No valid device serial string."},
      {"999.1.1.1", "No valid device serial string."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    try {
      parseDeviceAddress(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const VQAPIException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.code(), 0x801B);
    }
  }
}

TEST(ParseDeviceAddress, NumbersTooLargeForTheirFieldFailWithTheConversionsOwnError) {
  for (const char* text : {"dev1234:70000", "dev4294967296", "192.168.1.20:65536", "myhost:99999999999"}) {
    SCOPED_TRACE(text);
    try {
      parseDeviceAddress(text);
      ADD_FAILURE() << "accepted";
    } catch (const boost::bad_lexical_cast& e) {
      EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
    }
  }
  EXPECT_EQ(parseDeviceAddress("dev4294967295:65535").serial, 4294967295u);
}

TEST(ParseDeviceAddress, OnlyAForcedPortOfAHostIsLogged) {
  testing::LogCapture log;
  parseDeviceAddress("myhost:8010");
  EXPECT_EQ(log.records(), (std::vector<testing::LogCapture::Record>{
                               {logging::debug, "Port is specified. Will force port."}}));
  log.clear();
  parseDeviceAddress("myhost");
  parseDeviceAddress("dev1234:8010");
  parseDeviceAddress("192.168.1.20:8004");
  EXPECT_THROW(parseDeviceAddress("a:b:c"), VQAPIException);
  EXPECT_TRUE(log.records().empty());
}

TEST(ParseDeviceAddress, RunsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::uint32_t> serials(4);
  for (std::size_t i = 0; i < serials.size(); ++i) {
    threads.emplace_back([&serials, i] {
      for (int n = 0; n < 200; ++n) serials[i] = parseDeviceAddress("dev" + std::to_string(8000 + i)).serial;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(serials, (std::vector<std::uint32_t>{8000, 8001, 8002, 8003}));
}

}  // namespace
}  // namespace orvane
