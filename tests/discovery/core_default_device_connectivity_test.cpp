#include "discovery/core_default_device_connectivity.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/network.hpp"
#include "foundation/testing/log_capture.hpp"
#include "udp_responder.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Texts = std::vector<std::string>;

// One answer datagram holding `servers`, recorded under `origin` ("" for the sender's address).
std::string answer(const std::vector<json>& servers, const std::string& origin = "") {
  json message = {{"request", "vq-discovery-answer"}, {"version", "3"}, {"id", "$ID"}, {"servers", servers}};
  if (!origin.empty()) message["origin"] = origin;
  return message.dump();
}

json dataServer(const std::string& uid, std::vector<json> devices, const json& extra = json::object()) {
  json server = {{"uid", uid}, {"type", "dataserver"}, {"port", 8004}, {"devices", std::move(devices)}};
  server.update(extra);
  return server;
}

json device(const std::string& serial, const std::string& type, const json& extra = json::object()) {
  json record = {{"serial", serial}, {"type", type}};
  record.update(extra);
  return record;
}

// Discovery on loopback only, against a responder that sends the given datagrams.
class Connectivity : public ::testing::Test {
 protected:
  void respondWith(std::vector<std::string> datagrams) {
    responder_ = std::make_unique<test::UdpResponder>([datagrams](const std::string& request, const std::string&) {
      std::vector<std::string> out;
      for (const std::string& d : datagrams) out.push_back(test::withId(d, test::requestId(request)));
      return out;
    });
    connectivity_ = std::make_unique<CoreDefaultDeviceConnectivity>(addressKindLoopback,
                                                                    std::vector<std::uint16_t>{responder_->port()}, 300ms);
  }
  std::size_t requestsSent() const { return responder_->requests().size(); }
  CoreDefaultDeviceConnectivity& connectivity() { return *connectivity_; }

 private:
  std::unique_ptr<test::UdpResponder> responder_;
  std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity_;
};

struct Expected {
  const char* address;
  const char* id;
  const char* serveraddress;
  std::uint16_t serverport;
  int apilevel;
  Texts interfaces;
};

void expectDescription(const DeviceDescription& d, const Expected& e) {
  EXPECT_EQ(d.deviceid, e.id);
  EXPECT_EQ(d.serveraddress, e.serveraddress);
  EXPECT_EQ(d.serverport, e.serverport);
  EXPECT_EQ(d.apilevel, e.apilevel);
  EXPECT_EQ(d.interfaces, e.interfaces);
}

TEST_F(Connectivity, AnAddressThatNamesAHostIsUsedWithoutDiscovery) {
  respondWith({answer({dataServer("u", {device("DEV3456", "PZLI")})})});
  const Expected cases[] = {
      {"192.168.0.10:8004", "192.168.0.10", "192.168.0.10", 8004, 6, {}},
      {"myhost", "MYHOST", "myhost", 8004, 6, {}},
      {"MyHost:8010", "MYHOST", "MyHost", 8010, 6, {}},
      {"pz-dev3456.local", "DEV3456", "pz-dev3456.local", 8004, 6, {"PCIe"}},
      {"vrn-dev42.lab:9000", "DEV42", "vrn-dev42.lab", 9000, 1, {"USB"}},
      {"dev1234 ", "DEV1234 ", "dev1234 ", 8004, 6, {}},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.address);
    EXPECT_EQ(connectivity().find(e.address), e.id);
    const DeviceDescription d = connectivity().get(e.id);
    expectDescription(d, e);
    EXPECT_FALSE(d.discoverable);
    EXPECT_EQ(d.devicetype, "");
  }
  EXPECT_EQ(requestsSent(), 0u);
}

TEST_F(Connectivity, WithoutAnAnswerTheAddressAndTheFamilyDecide) {
  respondWith({});
  const Expected cases[] = {
      {"dev1234", "DEV1234", "127.0.0.1", 8005, 1, {"USB"}},
      {"dev0042", "DEV42", "127.0.0.1", 8005, 1, {"USB"}},
      {"dev3456", "DEV3456", "pz-dev3456", 8004, 6, {"PCIe"}},
      {"dev15000", "DEV15000", "127.0.0.1", 8004, 6, {}},
      {"vrn-dev5000", "DEV5000", "127.0.0.1", 8005, 1, {"USB"}},
      {"dev1234:8010", "DEV1234", "127.0.0.1", 8010, 1, {"USB"}},
      {"dev2100", "DEV2100", "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"trvacc-dev16001", "DEV16001", "127.0.0.1", 8004, 6, {"1GbE"}},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.address);
    EXPECT_EQ(connectivity().find(e.address), e.id);
    expectDescription(connectivity().get(e.id), e);
    EXPECT_FALSE(connectivity().get(e.id).discoverable);
  }
  EXPECT_EQ(requestsSent(), std::size(cases));
}

TEST_F(Connectivity, AttachesTheDeviceThatDiscoveryFound) {
  respondWith({answer({dataServer("srv-1",
                                  {device("DEV8123", "KORAX8",
                                          {{"interfaces", {"PCIe", "1GbE", "USB"}},
                                           {"connected", "1GbE"},
                                           {"connectedServerUid", "srv-1"},
                                           {"available", 1},
                                           {"owner", "alice"},
                                           {"status", "free"},
                                           {"statusFlags", 6},
                                           {"options", "ME\n\nSKW"},
                                           {"firmwareRev", 71234}}),
                                   device("DEV1500", "VRNLI")},
                                  {{"serverVersion", "23.2.41338"}, {"minClientRev", 41000}})},
                      "192.168.1.5")});

  EXPECT_EQ(connectivity().find("dev8123:8010"), "DEV8123");
  const DeviceDescription d = connectivity().get("dev8123");
  expectDescription(d, {"", "DEV8123", "192.168.1.5", 8004, 6, {"USB", "1GbE", "PCIe"}});
  EXPECT_TRUE(d.discoverable);
  EXPECT_EQ(d.devicetype, "KORAX8");
  EXPECT_EQ(d.connected, "1GbE");
  EXPECT_TRUE(d.available);
  EXPECT_EQ(d.owner, "alice");
  EXPECT_EQ(d.status, "Available");
  EXPECT_EQ(d.statusflags, 6u);
  EXPECT_EQ(d.options, (Texts{"ME", "", "SKW"}));
  EXPECT_EQ(d.serverversion, "23.2.41338");
  EXPECT_EQ(d.minclientrev, 41000u);
  EXPECT_EQ(d.firmwarerev, 71234u);
  EXPECT_EQ(d.minserverrev, 4294967295u);

  EXPECT_EQ(connectivity().find("DEV1500"), "DEV1500");
  const DeviceDescription vrn = connectivity().get("DEV1500");
  expectDescription(vrn, {"", "DEV1500", "192.168.1.5", 8005, 1, {}});
  EXPECT_EQ(vrn.serverversion, "");
  EXPECT_EQ(vrn.options, Texts{""});
}

TEST_F(Connectivity, PrefersTheConnectedServerThenFreeLocalThenBestLinked) {
  struct Case {
    const char* name;
    std::vector<std::string> datagrams;
    const char* serveraddress;
    Texts interfaces;
  };
  const json connectedElsewhere = device("DEV8123", "KORAX8", {{"connectedServerUid", "B"}, {"connected", "USB"}});
  const json free = device("DEV8123", "KORAX8", {{"interfaces", {"USB"}}});
  const Case cases[] = {
      {"the connected server's addresses",
       {answer({dataServer("A", {connectedElsewhere})}, "10.0.0.1"), answer({dataServer("B", {free})}, "10.0.0.2")},
       "10.0.0.2", {}},
      {"the connected server's addresses, answers the other way round",
       {answer({dataServer("B", {free})}, "10.0.0.2"), answer({dataServer("A", {connectedElsewhere})}, "10.0.0.1")},
       "10.0.0.2", {}},
      {"a free device on this machine", {answer({dataServer("A", {free})}), answer({dataServer("B", {free})}, "10.0.0.7")},
       "127.0.0.1", {"USB"}},
      {"a free device on this machine, answers the other way round",
       {answer({dataServer("B", {free})}, "10.0.0.7"), answer({dataServer("A", {free})})}, "127.0.0.1", {"USB"}},
      {"not connected before connected",
       {answer({dataServer("A", {device("DEV8123", "KORAX8", {{"connected", "USB"}})})}),
        answer({dataServer("B", {free})}, "10.0.0.8")},
       "10.0.0.8", {"USB"}},
      {"the best interface among connected ones",
       {answer({dataServer("A", {device("DEV8123", "KORAX8", {{"connected", "1GbE"}, {"interfaces", {"1GbE"}}})})}),
        answer({dataServer("B", {device("DEV8123", "KORAX8", {{"connected", "PCIe"}, {"interfaces", {"PCIe"}}})})},
               "10.0.0.9")},
       "10.0.0.9", {"PCIe"}},
      {"only data servers count",
       {answer({json{{"uid", "X"}, {"type", "broker"}, {"devices", {free}}}}, "10.0.0.3")}, "127.0.0.1", {"USB", "1GbE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    respondWith(c.datagrams);
    connectivity().find("dev8123");
    const DeviceDescription d = connectivity().get("DEV8123");
    EXPECT_EQ(d.serveraddress, c.serveraddress);
    EXPECT_EQ(d.interfaces, c.interfaces);
  }
}

TEST_F(Connectivity, APzDeviceGathersItsInterfacesFromEveryServer) {
  respondWith({answer({dataServer("A", {device("DEV3456", "PZLI", {{"interfaces", {"1GbE", "USB", "wifi"}}})}),
                       dataServer("B", {device("DEV3456", "PZLI", {{"interfaces", {"PCIe", "USB"}}}),
                                        device("DEV3457", "PZLI", {{"interfaces", {"none"}}})})})});
  connectivity().find("dev3456");
  EXPECT_EQ(connectivity().get("DEV3456").interfaces, (Texts{"PCIe", "USB", "1GbE", "unknown"}));
}

TEST_F(Connectivity, FindAllListsEveryDataServersDevicesInNaturalOrder) {
  respondWith({answer({dataServer("S", {device("dev10", "KORAX8"), device("DEV2", "HOLVA", {{"address", "10.4.4.4"}}),
                                        device("DEV8001", "KORAX8", {{"connectedServerUid", "S"}})}),
                       json{{"uid", "X"}, {"type", "broker"}, {"devices", {device("DEV999", "KORAX8")}}}},
                      "192.168.7.7")});
  connectivity().find("192.168.0.10:8004");

  EXPECT_EQ(connectivity().findAll(), (Texts{"DEV2", "DEV10", "DEV8001"}));
  EXPECT_EQ(connectivity().get("dev10").devicetype, "KORAX8");
  EXPECT_EQ(connectivity().get("DEV2").serveraddress, "10.4.4.4");
  EXPECT_EQ(connectivity().get("DEV8001").serveraddress, "192.168.7.7");
  EXPECT_TRUE(connectivity().get("DEV8001").discoverable);
  EXPECT_THROW(connectivity().get("DEV999"), VQAPIException);
  EXPECT_EQ(connectivity().get("192.168.0.10").serverport, 8004);
}

TEST_F(Connectivity, FindAllWithoutServersKeepsWhatWasStored) {
  respondWith({});
  connectivity().find("myhost");
  EXPECT_TRUE(connectivity().findAll().empty());
  EXPECT_EQ(connectivity().get("MYHOST").serveraddress, "myhost");
}

TEST_F(Connectivity, ALaterFindReplacesTheWholeDescription) {
  respondWith({answer({dataServer("S", {device("DEV8123", "KORAX8", {{"connectedServerUid", "S"}})})})});
  connectivity().findAll();
  EXPECT_TRUE(connectivity().get("DEV8123").discoverable);
  connectivity().find("korax-dev8123.lab");
  const DeviceDescription d = connectivity().get("DEV8123");
  EXPECT_FALSE(d.discoverable);
  EXPECT_EQ(d.devicetype, "");
  EXPECT_EQ(d.serveraddress, "korax-dev8123.lab");
}

TEST_F(Connectivity, WritesTheDescriptionAsPrettyJsonOfStrings) {
  respondWith({answer({dataServer("S", {device("DEV8123", "KORAX8",
                                               {{"interfaces", {"USB", "1GbE"}}, {"options", "\nMF"},
                                                {"minServRev", 23000}})})})});
  connectivity().find("192.168.0.10:8004");
  EXPECT_EQ(connectivity().getJson("192.168.0.10"), R"({
    "timestamp": "0",
    "deviceid": "192.168.0.10",
    "devicetype": "",
    "serveraddress": "192.168.0.10",
    "serverport": "8004",
    "apilevel": "6",
    "serverversion": "",
    "minclientrev": "0",
    "discoverable": "false",
    "interfaces": "",
    "connected": "",
    "available": "false",
    "owner": "",
    "status": "",
    "statusflags": "0",
    "options": "",
    "firmwarerev": "0",
    "minserverrev": "0"
}
)");
  connectivity().find("dev8123");
  EXPECT_EQ(connectivity().getJson("dev8123"), R"({
    "timestamp": "0",
    "deviceid": "DEV8123",
    "devicetype": "KORAX8",
    "serveraddress": "127.0.0.1",
    "serverport": "8004",
    "apilevel": "6",
    "serverversion": "",
    "minclientrev": "0",
    "discoverable": "true",
    "interfaces": [
        "USB",
        "1GbE"
    ],
    "connected": "",
    "available": "false",
    "owner": "",
    "status": "",
    "statusflags": "0",
    "options": [
        "MF"
    ],
    "firmwarerev": "0",
    "minserverrev": "23000"
}
)");
}

TEST_F(Connectivity, AnswersSinglePropertiesAndRefusesUnknownNames) {
  respondWith({answer({dataServer("S", {device("DEV8123", "KORAX8",
                                               {{"interfaces", {"USB", "1GbE"}}, {"options", "ME\n\nSKW"},
                                                {"available", "1"}, {"statusFlags", 3}, {"owner", "bob"}})})})});
  connectivity().find("dev8123");
  struct IntegerCase {
    const char* name;
    std::int64_t value;
  };
  for (const IntegerCase& c : {IntegerCase{"timestamp", 0}, {"serverport", 8004}, {"apilevel", 6}, {"discoverable", 1},
                               {"available", 1}, {"statusflags", 3}, {"minclientrev", 0}, {"firmwarerev", 0},
                               {"minserverrev", 4294967295}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectivity().getPropInteger("dev8123", c.name), c.value);
  }
  struct TextCase {
    const char* name;
    const char* value;
  };
  for (const TextCase& c : {TextCase{"deviceid", "DEV8123"}, {"devicetype", "KORAX8"}, {"serveraddress", "127.0.0.1"},
                            {"interfaces", "USB\n1GbE"}, {"connected", ""}, {"owner", "bob"}, {"status", ""},
                            {"options", "ME\n\nSKW"}, {"serverversion", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectivity().getPropString("DEV8123", c.name), c.value);
  }

  struct Refusal {
    const char* name;
    std::function<void()> call;
    std::int32_t code;
    const char* message;
  };
  auto& c = connectivity();
  const Refusal refusals[] = {
      {"integer of a text name", [&] { c.getPropInteger("DEV8123", "deviceid"); }, 0x800E,
       "Property 'deviceid' of type Integer not found."},
      {"integer, case matters", [&] { c.getPropInteger("DEV8123", "ServerPort"); }, 0x800E,
       "Property 'ServerPort' of type Integer not found."},
      {"text of an integer name", [&] { c.getPropString("DEV8123", "serverport"); }, 0x800E,
       "Property 'serverport' of type String not found."},
      {"unknown id before unknown name", [&] { c.getPropInteger("DEV1", "nothing"); }, 0x801B, "Device not found."},
      {"unknown id, text", [&] { c.getPropString("DEV1", "deviceid"); }, 0x801B, "Device not found."},
      {"unknown id, JSON", [&] { c.getJson("DEV1"); }, 0x801B, "Device not found."},
      {"unknown id", [&] { c.get("DEV1"); }, 0x801B, "Device not found."},
      {"address refused", [&] { c.find("a:b:c"); }, 0x801B, "No valid device serial string."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    try {
      r.call();
      ADD_FAILURE() << "not refused";
    } catch (const VQAPIException& e) {
      EXPECT_EQ(e.code(), r.code);
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  EXPECT_THROW(c.find("dev1:70000"), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace orvane
