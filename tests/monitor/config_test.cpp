#include "config.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"

using orvane::testing::TempDirectory;

namespace orvane::brevixmon {
namespace {

using Json = nlohmann::ordered_json;

class ConfigFiles : public ::testing::Test {
 protected:
  // Writes `text` to a configuration file and returns its path.
  std::string write(const std::string& text, const std::string& name = "system.json") {
    const std::string path = (directory_.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  TempDirectory directory_;
};

TEST_F(ConfigFiles, LoadsAndWritesBack) {
  const std::string path = write(R"({
    "host": "dataserver.lab", "port": 8004.9, "slug": "lab-1", "comment": "ignored",
    "racks": [
      [{"height": 2, "width": 19.5, "devtype": "KORAX8", "devid": "dev8001", "note": "ignored"},
       {"height": 1, "width": 19, "devtype": "none", "devid": "dev8002"}],
      [],
      [{"height": 1, "width": 19, "devtype": "NOSUCH"}, {"height": 1, "width": 19}]
    ]} trailing text is not read)");
  const Config config = loadConfig(path);
  EXPECT_EQ(config.host, "dataserver.lab");
  EXPECT_EQ(config.port, 8004);
  EXPECT_EQ(config.slug, "lab-1");
  ASSERT_EQ(config.racks.size(), 3u);
  EXPECT_EQ(config.racks[0][0].devtype, DeviceTypeCode::KORAX8);
  EXPECT_EQ(config.racks[0][1].devtype, DeviceTypeCode::None);
  EXPECT_EQ(config.racks[2][0].devtype, DeviceTypeCode::Unknown);
  EXPECT_FALSE(config.racks[2][0].devid);
  EXPECT_FALSE(config.racks[2][1].devtype);

  EXPECT_EQ(Json(config).dump(),
            R"({"host":"dataserver.lab","port":8004,"slug":"lab-1","racks":[)"
            R"([{"height":2.0,"width":19.5,"devtype":"KORAX8","devid":"dev8001"},)"
            R"({"height":1.0,"width":19.0,"devtype":"","devid":"dev8002"}],[],)"
            R"([{"height":1.0,"width":19.0,"devtype":"unknown"},{"height":1.0,"width":19.0}]]})");
}

TEST_F(ConfigFiles, PortReadsBooleansAndFractions) {
  // true reads as port 1, which is valid; false as 0, which is not.
  EXPECT_EQ(loadConfig(write(R"({"host":"h","port":true,"slug":"s","racks":[]})")).port, 1);
  EXPECT_EQ(orvane::testing::thrownMessage<ConfigException>([&] {
              loadConfig(write(R"({"host":"h","port":false,"slug":"s","racks":[]})"));
            }).find("Port 0 of "),
            0u);
}

TEST_F(ConfigFiles, AFileThatCannotBeOpenedIsNamedInTheError) {
  const std::string path = (directory_.path() / "absent.json").string();
  try {
    loadConfig(path);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ConfigException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open configuration file " + path + " (No such file or directory).");
  }
}

TEST_F(ConfigFiles, ErrorsOfTheJsonLibrary) {
  struct Case {
    const char* name;
    const char* text;
    int id;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", "", 101, "line 1, column 1"},
      {"not JSON", "{\"host\" 1}", 101, "syntax error"},
      {"a comment before the value", "// c\n{}", 101, "syntax error"},
      {"top level is an array", "[]", 304, "cannot use at() with array"},
      {"host missing", R"({"port":1,"slug":"s","racks":[]})", 403, "key 'host' not found"},
      {"racks missing", R"({"host":"h","port":1,"slug":"s"})", 403, "key 'racks' not found"},
      {"host is a number", R"({"host":1,"port":1,"slug":"s","racks":[]})", 302, "type must be string, but is number"},
      {"slug is null", R"({"host":"h","port":1,"slug":null,"racks":[]})", 302, "type must be string, but is null"},
      {"port is a string", R"({"host":"h","port":"1","slug":"s","racks":[]})", 302,
       "type must be number, but is string"},
      {"racks is an object", R"({"host":"h","port":1,"slug":"s","racks":{}})", 302,
       "type must be array, but is object"},
      {"a rack is a number", R"({"host":"h","port":1,"slug":"s","racks":[3]})", 302,
       "type must be array, but is number"},
      {"a slot is a string", R"({"host":"h","port":1,"slug":"s","racks":[["x"]]})", 304,
       "cannot use at() with string"},
      {"slot without width", R"({"host":"h","port":1,"slug":"s","racks":[[{"height":1}]]})", 403,
       "key 'width' not found"},
      {"height is a boolean", R"({"host":"h","port":1,"slug":"s","racks":[[{"height":true,"width":1}]]})", 302,
       "type must be number, but is boolean"},
      {"devtype is null", R"({"host":"h","port":1,"slug":"s","racks":[[{"height":1,"width":1,"devtype":null}]]})",
       302, "type must be string, but is null"},
      {"devid is a number", R"({"host":"h","port":1,"slug":"s","racks":[[{"height":1,"width":1,"devid":5}]]})", 302,
       "type must be string, but is number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.text);
    try {
      loadConfig(path);
      ADD_FAILURE() << "nothing thrown";
    } catch (const Json::exception& e) {
      EXPECT_EQ(e.id, c.id);
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("[json.exception.", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST_F(ConfigFiles, UnusableConfigurations) {
  struct Case {
    const char* name;
    const char* slug;
    const char* port;
    const char* racks;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"plain slug", "lab_1.a-B", "8004", "[]", ""},
      {"slug with a separator", "../etc", "8004", "[]", "is not valid"},
      {"slug with a slash", "a/b", "8004", "[]", "is not valid"},
      {"slug ..", "..", "8004", "[]", "is not valid"},
      {"slug .", ".", "8004", "[]", "is not valid"},
      {"empty slug", "", "8004", "[]", "is not valid"},
      {"slug with a blank", "lab 1", "8004", "[]", "is not valid"},
      {"port 65535", "s", "65535", "[]", ""},
      {"port 65536", "s", "65536", "[]", "Port 65536 of "},
      {"port 70000 is not wrapped", "s", "70000", "[]", "Port 70000 of "},
      {"negative port", "s", "-1", "[]", "Port -1 of "},
      {"huge port", "s", "1e30", "[]", "Port 2147483647 of "},
      {"one id in two instruments", "s", "1",
       R"([[{"height":1,"width":1,"devtype":"HOLVA","devid":"dev1"}],)"
       R"([{"height":1,"width":1,"devtype":"ZIVID","devid":"DEV1"}]])",
       "Device id dev1 appears more than once in "},
      {"an id in a slot without type is no instrument", "s", "1",
       R"([[{"height":1,"width":1,"devtype":"HOLVA","devid":"dev1"},{"height":1,"width":1,"devid":"dev1"}]])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(std::string(R"({"host":"h","port":)") + c.port + R"(,"slug":")" + c.slug +
                                   R"(","racks":)" + c.racks + "}");
    const std::string message = orvane::testing::thrownMessage<ConfigException>([&] { loadConfig(path); });
    if (*c.message == '\0') {
      EXPECT_EQ(message, "(nothing thrown)");
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_NE(message.find(path), std::string::npos) << message;
    }
  }
}

TEST_F(ConfigFiles, DeviceIdsAreLowerCasedWithAWarning) {
  orvane::testing::LogCapture log;
  const Config config = loadConfig(
      write(R"({"host":"h","port":1,"slug":"s","racks":[[{"height":1,"width":1,"devtype":"HOLVA","devid":"Dev12"},)"
            R"({"height":1,"width":1,"devtype":"HOLVA","devid":"dev13"}]]})"));
  EXPECT_EQ(config.racks[0][0].devid, "dev12");
  EXPECT_EQ(config.racks[0][1].devid, "dev13");
  EXPECT_EQ(log.count(logging::warning, "Device id Dev12 of "), 1u);
  EXPECT_EQ(log.count(logging::warning), 1u);
}

TEST(Config, SlugsAreDistinctAcrossConfigurations) {
  Config a;
  a.slug = "lab";
  Config b;
  b.slug = "lab.1";
  EXPECT_NO_THROW(checkDistinctSlugs({a, b}));
  b.slug = "lab";
  EXPECT_EQ(orvane::testing::thrownMessage<ConfigException>([&] { checkDistinctSlugs({a, b}); }),
            "Slug \"lab\" is used by more than one configuration.");
}

}  // namespace
}  // namespace orvane::brevixmon
