#include "discovery/discovery_messages.hpp"

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

DiscoveryRequest request(std::uint32_t flags, std::vector<std::string> devices = {},
                         std::vector<std::string> servers = {}, std::uint32_t minVersion = 0) {
  DiscoveryRequest r;
  r.header.kind = DiscoveryMessageKind::request;
  r.header.version = kDiscoveryProtocolVersion;
  r.header.id = "host-1234";
  r.header.minDiscoveryVersion = minVersion;
  r.flags = flags;
  r.devices = std::move(devices);
  r.servers = std::move(servers);
  return r;
}

TEST(DiscoveryRequestJson, WritesTheMembersOfItsFlagsCompactAndInOrder) {
  struct Case {
    const char* name;
    DiscoveryRequest request;
    const char* json;
  };
  const Case cases[] = {
      {"no flags", request(0, {"DEV1"}, {"S1"}), R"({"request":"vq-discovery-request","version":"3","id":"host-1234"})"},
      {"servers of one device", request(kDiscoverServers, {"DEV8123"}),
       R"({"request":"vq-discovery-request","version":"3","id":"host-1234","servers":[]})"},
      {"devices, empty list", request(kDiscoverDevices),
       R"({"request":"vq-discovery-request","version":"3","id":"host-1234","devices":[]})"},
      {"both, empty identifiers left out", request(3, {"DEV1", "", "DEV2"}, {"", "uid-1"}, 2),
       R"({"request":"vq-discovery-request","version":"3","id":"host-1234","minDiscoveryVersion":"2","devices":["DEV1","DEV2"],"servers":["uid-1"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toJson(c.request), c.json);
  }
  DiscoveryRequest none = request(0);
  none.header.kind = DiscoveryMessageKind::none;
  EXPECT_EQ(toJson(none), R"({"request":"","version":"3","id":"host-1234"})");
}

TEST(DiscoveryRequestJson, ReadsBackWhatItWrites) {
  const auto read = readDiscoveryRequest(toJson(request(3, {"DEV1"}, {"uid-1"}, 7)));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->header.id, "host-1234");
  EXPECT_EQ(read->header.version, 3u);
  EXPECT_EQ(read->header.minDiscoveryVersion, 7u);
  EXPECT_EQ(read->flags, 3u);
  EXPECT_EQ(read->devices, std::vector<std::string>{"DEV1"});
  EXPECT_EQ(read->servers, std::vector<std::string>{"uid-1"});
  EXPECT_FALSE(readDiscoveryRequest(R"({"request":"vq-discovery-answer","id":"x"})").has_value());
}

TEST(DiscoveryVersionNumber, ReadsLeadingDigitsWithin32Bits) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"3", 3},           {"  12abc", 12},       {"+4", 4},   {"-1", 4294967295u},
      {"-0", 0},          {"4294967295", 4294967295u},        {"4294967296", 0},
      {"99999999999999999999", 0},               {"", 0},     {"abc", 0},
      {"- 3", 0},         {"\t\n 7", 7},         {"007", 7},  {"3.9", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(readVersionNumber(c.text), c.value);
  }
}

TEST(DiscoveryLineFeeds, AreEscapedInsideStringsOnly) {
  EXPECT_EQ(escapeLineFeedsInStrings("{\"a\":\"x\ny\",\n\"b\":1}"), "{\"a\":\"x\\ny\",\n\"b\":1}");
  // An escaped quote does not end the string: the line feed after it is still inside.
  EXPECT_EQ(escapeLineFeedsInStrings("{\"a\":\"q\\\"\nz\",\n\"b\":\"\\\\\"}"),
            "{\"a\":\"q\\\"\\nz\",\n\"b\":\"\\\\\"}");
}

// One answer datagram around a device record and a server record, for the read-rule table.
std::string answerWith(const std::string& device, const std::string& server = "{}",
                       const std::string& header = R"("version":"3")") {
  return R"({"request":"vq-discovery-answer",)" + header + R"(,"id":"i","devices":[)" + device +
         R"(],"servers":[)" + server + "]}";
}

DeviceRecord deviceOf(const std::string& member) {
  const auto answer = readDiscoveryAnswer(answerWith("{" + member + "}"));
  EXPECT_TRUE(answer.has_value());
  EXPECT_EQ(answer->devices.size(), 1u);
  return answer->devices.empty() ? DeviceRecord{} : answer->devices.front();
}

ServerRecord serverOf(const std::string& member) {
  const auto answer = readDiscoveryAnswer(answerWith("{}", "{" + member + "}"));
  EXPECT_TRUE(answer.has_value());
  EXPECT_EQ(answer->servers.size(), 1u);
  return answer->servers.empty() ? ServerRecord{} : answer->servers.front();
}

TEST(DiscoveryAnswerRead, FollowsTheReadRuleOfEveryMember) {
  struct Case {
    const char* member;
    std::function<void(const DeviceRecord&, const ServerRecord&)> check;
  };
  using D = const DeviceRecord&;
  using S = const ServerRecord&;
  const std::vector<Case> cases = {
      {R"("serial":"DEV8123")", [](D d, S) { EXPECT_EQ(d.serial, "DEV8123"); }},
      {R"("serial":8123)", [](D d, S) { EXPECT_EQ(d.serial, ""); }},
      {R"("available":true)", [](D d, S) { EXPECT_FALSE(d.available); }},
      {R"("available":1)", [](D d, S) { EXPECT_TRUE(d.available); }},
      {R"("available":-7)", [](D d, S) { EXPECT_TRUE(d.available); }},
      {R"("available":"1")", [](D d, S) { EXPECT_TRUE(d.available); }},
      {R"("available":"01")", [](D d, S) { EXPECT_TRUE(d.available); }},
      {R"("available":"+1")", [](D d, S) { EXPECT_TRUE(d.available); }},
      {R"("available":"-1")", [](D d, S) { EXPECT_FALSE(d.available); }},
      {R"("available":"2")", [](D d, S) { EXPECT_FALSE(d.available); }},
      {R"("available":"0")", [](D d, S) { EXPECT_FALSE(d.available); }},
      {R"("available":1.0)", [](D d, S) { EXPECT_FALSE(d.available); }},
      {R"("port":"8004")", [](D, S s) { EXPECT_EQ(s.port, 8004); }},
      {R"("port":8004)", [](D, S s) { EXPECT_EQ(s.port, 8004); }},
      {R"("port":"70000")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":70000)", [](D, S s) { EXPECT_EQ(s.port, 70000 - 65536); }},
      {R"("port":"80x")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":true)", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      // Texts that are not a whole signed decimal number, or whose digits overflow on the way.
      {R"("port":",04002")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":"")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":"+")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":"--1")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":" 8004")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":"99999999999999999999")", [](D, S s) { EXPECT_EQ(s.port, 0); }},
      {R"("port":"65535")", [](D, S s) { EXPECT_EQ(s.port, 65535); }},
      {R"("port":"-1")", [](D, S s) { EXPECT_EQ(s.port, 65535); }},
      {R"("apiVersion":"-2147483648")",
       [](D, S s) { EXPECT_EQ(s.apiVersion, std::numeric_limits<std::int32_t>::min()); }},
      {R"("apiVersion":"-2147483649")", [](D, S s) { EXPECT_EQ(s.apiVersion, 0); }},
      {R"("apiVersion":"-6")", [](D, S s) { EXPECT_EQ(s.apiVersion, -6); }},
      {R"("apiVersion":6.5)", [](D, S s) { EXPECT_EQ(s.apiVersion, 0); }},
      {R"("minClientRev":"2147483648")", [](D, S s) { EXPECT_EQ(s.minClientRev, 0); }},
      {R"("statusFlags":"4294967295")", [](D d, S) { EXPECT_EQ(d.statusFlags, 4294967295u); }},
      {R"("statusFlags":18446744073709551615)", [](D d, S) { EXPECT_EQ(d.statusFlags, 0u); }},
      {R"("lastRefresh":"-9223372036854775808")",
       [](D d, S) { EXPECT_EQ(d.lastRefresh, std::numeric_limits<std::int64_t>::min()); }},
      {R"("lastRefresh":1700000000123)", [](D d, S) { EXPECT_EQ(d.lastRefresh, 1700000000123); }},
      {R"("minServRev":5)", [](D d, S) { EXPECT_EQ(d.minServRev, 5); }},
      {R"("minServRev":0)", [](D d, S) { EXPECT_EQ(d.minServRev, -1); }},
      {R"("firmwareRev":"+71234")", [](D d, S) { EXPECT_EQ(d.firmwareRev, 71234); }},
      {R"("other":1)", [](D d, S s) {
         EXPECT_EQ(d.minServRev, -1);
         EXPECT_EQ(d.firmwareRev, 0);
         EXPECT_EQ(s.port, 0);
       }},
      {R"("interfaces":["PCIe","usb","wifi","none",""," 1GbE "])",
       [](D d, S) { EXPECT_EQ(d.interfaces, (std::set<std::uint32_t>{1, 2, 8, 16})); }},
      {R"("interfaces":"USB")", [](D d, S) { EXPECT_TRUE(d.interfaces.empty()); }},
      {R"("interfaces":[1,"USB"])", [](D d, S) { EXPECT_EQ(d.interfaces, std::set<std::uint32_t>{1}); }},
      {R"("connected":"1gbe")", [](D d, S) { EXPECT_EQ(d.connected, 2u); }},
      {R"("connected":"none")", [](D d, S) { EXPECT_TRUE(d.hasNoConnection()); }},
      {R"("owner":"NONE")", [](D d, S) { EXPECT_EQ(d.owner, ""); }},
      {R"("owner":"alice")", [](D d, S) { EXPECT_EQ(d.owner, "alice"); }},
      {R"("status":"free")", [](D d, S) { EXPECT_EQ(d.status, "Available"); }},
      {R"("status":"Free")", [](D d, S) { EXPECT_EQ(d.status, "Free"); }},
      {"\"options\":\"MF\nPID\"", [](D d, S) { EXPECT_EQ(d.options, "MF\nPID"); }},
      {R"("addresses":["10.0.0.1",5])",
       [](D, S s) { EXPECT_EQ(s.addresses, (std::vector<std::string>{"10.0.0.1", ""})); }},
      {R"("type":"DataServer")", [](D, S s) { EXPECT_TRUE(s.isDataServer()); }},
      {R"("type":"broker")", [](D, S s) { EXPECT_FALSE(s.isDataServer()); }},
      {R"("devices":[{"serial":"DEV1"},7,[],{"serial":"DEV2"}])", [](D, S s) {
         ASSERT_EQ(s.devices.size(), 2u);
         EXPECT_EQ(s.devices[1].serial, "DEV2");
       }},
      {R"("devices":{"serial":"DEV1"})", [](D, S s) { EXPECT_TRUE(s.devices.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    c.check(deviceOf(c.member), serverOf(c.member));
  }
}

TEST(DiscoveryAnswerRead, ReadsTheHeaderAndSkipsRecordsThatAreNotObjects) {
  struct Case {
    const char* header;
    std::uint32_t version;
  };
  const Case cases[] = {
      {R"("version":"3")", 3}, {R"("version":3)", 0}, {R"("version":"4beta")", 4}, {R"("origin":"10.1.2.3")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const auto answer = readDiscoveryAnswer(answerWith("{}", "{}", c.header));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->header.kind, DiscoveryMessageKind::answer);
    EXPECT_EQ(answer->header.version, c.version);
    EXPECT_EQ(answer->header.id, "i");
  }
  EXPECT_EQ(readDiscoveryAnswer(answerWith("{}", "{}", R"("origin":"10.1.2.3")"))->header.origin, "10.1.2.3");

  const auto mixed = readDiscoveryAnswer(R"({"request":"vq-discovery-answer","devices":[1,"x",{},null],"servers":"no"})");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->devices.size(), 1u);
  EXPECT_TRUE(mixed->servers.empty());
}

TEST(DiscoveryAnswerRead, OtherKindsAreNotAnswers) {
  for (const char* text : {R"({"request":"vq-discovery-request","id":"i"})", R"({"request":"vq-discovery-identify"})",
                           R"({"request":"VQ-DISCOVERY-ANSWER"})", R"({"request":2})", R"({})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readDiscoveryAnswer(text).has_value());
  }
}

TEST(DiscoveryAnswerRead, RawLineFeedsInsideStringsBecomePartOfTheText) {
  const auto answer = readDiscoveryAnswer("{\"request\":\"vq-discovery-answer\",\n\"servers\":[{\"serverVersion\":\"1\n2\"}]}");
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->servers.size(), 1u);
  EXPECT_EQ(answer->servers[0].serverVersion, "1\n2");
}

TEST(DiscoveryAnswerRead, RefusesTextThatIsNotAJsonObject) {
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  const std::string deepInObject = R"({"request":"vq-discovery-answer","x":)" + std::string(32, '[') + std::string(32, ']') + "}";
  const std::string deepEnough = R"({"request":"vq-discovery-answer","x":)" + std::string(31, '[') + std::string(31, ']') + "}";
  for (const std::string& text : {std::string("not json"), std::string("[1,2]"), std::string("\"text\""),
                                  std::string("{\"a\":1,}"), std::string("{\"a\":1} // c"), std::string("{"), deep,
                                  deepInObject, std::string("{\"a\":\"\xff\"}")}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(readDiscoveryAnswer(text), DiscoveryFormatError);
  }
  EXPECT_TRUE(readDiscoveryAnswer(deepEnough).has_value());
}

TEST(DiscoveryAnswerJson, WritesRecordsThatReadBackUnchanged) {
  DeviceRecord device;
  device.serial = "DEV8001";
  device.type = "KORAX8";
  device.address = "127.0.0.1";
  device.interfaces = {1, 2};
  device.connected = 2;
  device.connectedServerUid = "uid-1";
  device.available = true;
  device.status = "in use";
  device.owner = "alice";
  device.statusFlags = 5;
  device.options = "ME\nSKW";
  device.firmwareRev = 71234;
  device.minServRev = 23000;
  device.vqComVersion = 2;
  device.lastRefresh = 17;
  ServerRecord server;
  server.uid = "uid-1";
  server.type = "dataserver";
  server.addresses = {"127.0.0.1"};
  server.port = 8004;
  server.apiVersion = 6;
  server.serverVersion = "23.2.41338";
  server.minClientRev = 41000;
  server.devices = {device};
  DiscoveryAnswer answer;
  answer.header.kind = DiscoveryMessageKind::answer;
  answer.header.version = 3;
  answer.header.id = "host-x";
  answer.devices = {device};
  answer.servers = {server};

  const auto read = readDiscoveryAnswer(toJson(answer));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->header.id, "host-x");
  EXPECT_EQ(read->devices, answer.devices);
  EXPECT_EQ(read->servers, answer.servers);
}

}  // namespace
}  // namespace orvane
