// The monitor's view of the simulated server over real TCP: the demo scenario serves every
// instrument of the example system configurations with the node kinds the monitor reads.

#include <strings.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "binmsg/binmsg_connection.hpp"
#include "samples/vq_event.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {
namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MonitorDemo : public SimServerTest {
 protected:
  MonitorDemo() : SimServerTest(scenarioFile(SIMSERVER_SCENARIO_DIR "/monitor-demo.json")) {}
  void SetUp() override { connection_.connect("127.0.0.1", port(), VQ_API_LEVEL6); }

  BinmsgConnection connection_;
};

TEST_F(MonitorDemo, ServesEveryInstrumentOfTheExampleSystems) {
  // The monitor's device listing: every present device contributes a path below it.
  std::set<std::string> listed;
  static const std::regex below("/(dev[0-9]+)/.*");
  for (const std::string& path : connection_.listNodes("/dev*", 2)) {
    std::smatch m;
    if (std::regex_match(path, m, below)) listed.insert(m[1]);
  }
  std::size_t instruments = 0;
  for (const auto& file : std::filesystem::directory_iterator(MONITOR_EXAMPLES_DIR)) {
    if (file.path().extension() != ".json") continue;
    SCOPED_TRACE(file.path().filename().string());
    const auto config = nlohmann::json::parse(fileText(file.path()));
    EXPECT_EQ(config.at("port"), 8004);
    for (const auto& rack : config.at("racks")) {
      for (const auto& slot : rack) {
        if (!slot.contains("devid")) continue;
        const std::string id = slot.at("devid");
        SCOPED_TRACE(id);
        ++instruments;
        EXPECT_TRUE(listed.contains(id));
        const auto devtype = connection_.getBinaryData("/" + id + "/features/devtype");
        EXPECT_EQ(std::string(devtype.begin(), devtype.end()), slot.at("devtype").get<std::string>());
      }
    }
  }
  EXPECT_EQ(instruments, 10u);
}

TEST_F(MonitorDemo, NodesArriveWithTheValueTypesTheMonitorReads) {
  struct Case {
    const char* path;
    std::uint32_t valueType;
  };
  const Case cases[] = {
      {"/dev8001/system/clocks/referenceclock/status", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER},
      {"/dev8001/raw/error/json/errors", VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY},
      {"/dev8002/oscs/7/freq", VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE},
      {"/dev9001/tsyncs/17/connection/status", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER},
      {"/dev9001/tsyncs/0/connection/serial", VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY},
      {"/dev12002/qachannels/3/mode", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER},
      {"/dev12102/sgchannels/7/awg/enable", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER},
      {"/dev13001/qachannels/0/generator/enable", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER},
      {"/dev2001/status/flags/binary", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER},
  };
  auto event = std::make_unique<VQEvent>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    connection_.getValueAsPollData(c.path);
    for (int i = 0; i < 50; ++i) {
      connection_.poll(*event, std::chrono::milliseconds(100));
      if (event->count != 0 && ::strcasecmp(event->path, c.path) == 0) break;
    }
    ASSERT_STRCASEEQ(event->path, c.path);
    EXPECT_EQ(event->valueType, c.valueType);
  }
}

}  // namespace
}  // namespace orvane::test
