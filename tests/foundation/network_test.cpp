#include "foundation/network.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

NetworkAdapter adapter(std::string name, std::vector<AdapterAddress> addresses, bool up = true,
                       bool loopback = false, std::string dnsSuffix = {}, std::string description = {}) {
  return {std::move(name), std::move(dnsSuffix), std::move(description), up, loopback, std::move(addresses)};
}

AdapterAddress v4(std::string text, bool transient = false) { return {false, transient, std::move(text)}; }
AdapterAddress v6(std::string text) { return {true, false, std::move(text)}; }

class LocalAddressesTest : public ::testing::Test {
protected:
  std::vector<LocalAddress> classify(const std::vector<NetworkAdapter>& adapters, std::uint32_t kinds,
                                     std::uint32_t options) {
    return classifyLocalAddresses(adapters, kinds, options, [this] {
      ++hostNameCalls;
      return std::string("bench7");
    });
  }

  const std::vector<NetworkAdapter> machine{
      adapter("eth0", {v4("192.168.1.5"), v6("fe80::1%eth0"), v4("10.0.0.9", true), v4("192.168.1.5")}),
      adapter("lo", {v4("127.0.0.1"), v6("::1")}, true, true),
      adapter("usb0", {v4("169.254.3.7")}, true, false, "usb_local", "Remote NDIS RNDIS adapter"),
      adapter("usb1", {v4("169.254.4.8")}, true, false, "usb_local", "Ethernet adapter"),
      adapter("corp", {v4("10.1.2.3")}, true, false, "corp.example"),
      adapter("down0", {v4("172.16.0.1")}, false),
  };
  int hostNameCalls = 0;
};

TEST_F(LocalAddressesTest, ClassifiesFiltersDeduplicatesAndSorts) {
  const struct {
    const char* description;
    std::uint32_t kinds;
    std::uint32_t options;
    std::vector<LocalAddress> expected;
  } cases[] = {
      {"every kind, IPv4, no loopback", 15, 0,
       {{2, "169.254.3.7"}, {4, "10.1.2.3"}, {4, "169.254.4.8"}, {8, "192.168.1.5"}}},
      {"loopback adapters included", 15, localAddressLoopback,
       {{1, "127.0.0.1"}, {2, "169.254.3.7"}, {4, "10.1.2.3"}, {4, "169.254.4.8"}, {8, "192.168.1.5"}}},
      {"IPv6 too, ordered by the bytes of the text", 1 | 8, localAddressLoopback | localAddressIpv6,
       {{1, "127.0.0.1"}, {1, "::1"}, {8, "192.168.1.5"}, {8, "fe80::1%eth0"}}},
      {"host-name entries", 8, localAddressHostName | localAddressHostNameLocal,
       {{8, "192.168.1.5"}, {8, "bench7"}, {8, "bench7.local"}}},
      {"host name only with kind 8 asked", 2, localAddressHostName, {{2, "169.254.3.7"}}},
      {"loopback kind without the loopback option", 1, 0, {}},
  };
  for (const auto& classifyCase : cases) {
    SCOPED_TRACE(classifyCase.description);
    EXPECT_EQ(classify(machine, classifyCase.kinds, classifyCase.options), classifyCase.expected);
  }
}

TEST_F(LocalAddressesTest, AMachineWhoseOnlyAdapterIsDownHasOnlyItsHostName) {
  const std::vector<NetworkAdapter> down{adapter("eth0", {v4("192.168.1.5")}, false)};
  EXPECT_TRUE(classify(down, 15, 0).empty());
  EXPECT_EQ(hostNameCalls, 0);
  EXPECT_EQ(classify(down, 8, localAddressHostName), (std::vector<LocalAddress>{{8, "bench7"}}));
}

TEST_F(LocalAddressesTest, AnAddressThatCouldNotBeConvertedIsLoggedAndSkipped) {
  orvane::testing::LogCapture capture;
  const std::vector<NetworkAdapter> adapters{adapter("eth0", {v4(""), v4("192.168.1.5")})};
  EXPECT_EQ(classify(adapters, 15, 0), (std::vector<LocalAddress>{{8, "192.168.1.5"}}));
  EXPECT_EQ(capture.count(logging::error, "Failed to convert address"), 1U);
}

TEST(NetworkTest, TheRealMachineAnswersWithASortedListWithoutDuplicates) {
  EXPECT_FALSE(getHostName().empty());
  const std::vector<LocalAddress> addresses =
      getLocalAddresses(15, localAddressLoopback | localAddressIpv6 | localAddressHostName);
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), LocalAddress{8, getHostName()}), addresses.end());
}

}  // namespace
}  // namespace orvane
