// The AWG module against the simulated data server: a program compiled for every core,
// uploaded and started, and each way a compilation or an upload is refused.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/log_pause.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/facade/elf_checksum.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogPause;
using ::testing::HasSubstr;

constexpr const char* kAwgScenario = R"({"devices": [
  {"id": "dev8001", "type": "KORAX8", "profile": false, "awg": {"fifoplay": true}},
  {"id": "dev8002", "type": "KORAX8", "profile": false, "awg": {"fifoplay": true, "grouping": 1}},
  {"id": "dev8003", "type": "KORAX8", "profile": false, "awg": {"fifoplay": true, "revision": 60000}},
  {"id": "dev8101", "type": "KORAX8", "profile": false, "awg": {"fifoplay": true, "grouping": -1}},
  {"id": "dev8102", "type": "KORAX4", "profile": false, "awg": {"fifoplay": true, "grouping": -1}},
  {"id": "dev8103", "type": "KORAX4", "profile": false, "awg": {"fifoplay": false, "grouping": -1}},
  {"id": "dev8104", "type": "KORAX4", "profile": false,
   "awg": {"fifoplay": true, "grouping": -1, "sampleclock": 2.0e9}},
  {"id": "dev8105", "type": "KORAX4", "options": ["ME"], "profile": false, "awg": {"fifoplay": true, "grouping": -1}},
  {"id": "dev2001", "type": "TRVSG4", "profile": false, "awg": {"revision": 0}},
  {"id": "dev2002", "type": "TRVSG4", "profile": false, "awg": {}},
  {"id": "dev5001", "type": "VOVAV", "profile": false, "awg": {"channels": "sgchannels"}},
  {"id": "dev8004", "type": "KORAX", "profile": false, "awg": {"cores": 1}}
]})";

constexpr const char* kProgram = "waitWave();";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return orvane::testing::eventually(condition, limit, std::chrono::milliseconds(20));
}

// A server for each test: the tests make groups and upload programs that no later test may find.
class AwgModuleAgainstSimServer : public SimServerModuleTest<> {
 protected:
  AwgModuleAgainstSimServer() : SimServerModuleTest(kAwgScenario, ServerScope::test) {
    makeModule(MODULE_TYPE_AWG_MODULE);
  }

  CoreModule& module() { return *module_; }
  std::filesystem::path elfFolder() const { return directory_.path() / "awg" / "elf"; }

  // Selects the device (and group) and executes the module.
  void useDevice(const std::string& device, std::int64_t index = 0, std::int64_t group = 0) {
    module().set("mds/group", group);
    module().set("index", index);
    module().set("device", device);
    module().execute();
  }

  // Requests a compilation of `program` (and the upload after it) and waits until the action
  // has ended; the status lines.
  std::vector<std::string> compileString(const std::string& program) {
    module().set("compiler/sourcestring", program);
    return waitForAction();
  }
  std::vector<std::string> upload(const std::string& elfFile) {
    module().set("elf/file", elfFile);
    module().set("elf/upload", std::int64_t{1});
    return waitForAction();
  }
  std::vector<std::string> waitForAction() {
    const bool ended = eventually(
        [&] {
          return module().getString("compiler/sourcestring").empty() && module().getInt("elf/upload") == 0 &&
                 module().getInt("compiler/start") == 0 && module().getInt("elf/status") != 2;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(ended);
    // The action's status lines and codes are written before it sets "compiler/start" back to 0.
    return lines(module().getString("compiler/statusstring"));
  }

  void makeGroup(std::int64_t group, const std::string& devices, std::int64_t status) {
    const std::string base = "/vq/mds/groups/" + std::to_string(group) + "/";
    observer_.syncSetString(base + "devices", devices);
    observer_.syncSetInt(base + "status", status);
  }

  void resetRecord() { observer_.syncSetInt("/sim/requests/reset", 1); }
};

TEST_F(AwgModuleAgainstSimServer, ASourceStringIsCompiledAndUploaded) {
  useDevice("dev8001");
  resetRecord();
  EXPECT_EQ(compileString(kProgram),
            (std::vector<std::string>{"Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                                      "Compiling source string", "Compilation successful",
                                      "Uploading ELF file to device dev8001", "File successfully uploaded"}));
  EXPECT_EQ(module().getInt("compiler/status"), 0);
  EXPECT_EQ(module().getInt("elf/status"), 0);
  EXPECT_EQ(module().getDouble("progress"), 1.0);
  EXPECT_EQ(module().getString("elf/file"), "awg_default.elf");
  const std::filesystem::path image = elfFolder() / "dev8001_0_awg_default.elf";
  ASSERT_TRUE(std::filesystem::exists(image));
  const std::vector<std::uint8_t> bytes = fileBytes(image);
  EXPECT_EQ(module().getInt("elf/checksum"), elfChecksum(bytes));

  // The instrument took exactly the file's bytes.
  const nlohmann::json record = sets();
  ASSERT_FALSE(record.empty());
  const nlohmann::json& sent = record.back();
  EXPECT_EQ(sent["path"], "/dev8001/awgs/0/elf/data");
  EXPECT_EQ(sent["value"]["bytes"], bytes.size());
  EXPECT_EQ(sent["value"]["crc16"], elfChecksum(bytes));

  // A second upload of the same image alone leaves the compile status idle.
  EXPECT_EQ(upload("awg_default.elf"),
            (std::vector<std::string>{"Uploading ELF file to device dev8001", "File successfully uploaded"}));
  EXPECT_EQ(module().getInt("compiler/status"), -1);
  EXPECT_EQ(module().getInt("elf/status"), 0);
}

TEST_F(AwgModuleAgainstSimServer, AGroupedDeviceCompilesAndUploadsEveryCore) {
  useDevice("dev8002", 1);
  const std::vector<std::string> status = compileString(kProgram);
  EXPECT_EQ(status, (std::vector<std::string>{
                        "Compilation started", "Detected 1 devices with a total of 2 AWG cores.",
                        "Compiling source string for core 1 of 2", "Compilation successful",
                        "Compiling source string for core 2 of 2", "Compilation successful",
                        "Uploading ELF file to device dev8002, core 2", "File successfully uploaded",
                        "Uploading ELF file to device dev8002, core 3", "File successfully uploaded"}));
  EXPECT_TRUE(std::filesystem::exists(elfFolder() / "dev8002_2_awg_default.elf"));
  EXPECT_TRUE(std::filesystem::exists(elfFolder() / "dev8002_3_awg_default.elf"));
  EXPECT_EQ(module().getDouble("progress"), 1.0);
}

TEST_F(AwgModuleAgainstSimServer, ASynchronisedGroupStartsTheMasterLastAndStopsItFirst) {
  makeGroup(1, "dev8101,dev8102", 2);
  useDevice("dev8101", 0, 1);
  const std::vector<std::string> status = compileString(kProgram);
  EXPECT_THAT(status, ::testing::Contains("Detected 2 devices with a total of 6 AWG cores."));
  for (const char* name : {"dev8101_0", "dev8101_3", "dev8102_0", "dev8102_1"}) {
    EXPECT_TRUE(std::filesystem::exists(elfFolder() / (std::string(name) + "_awg_default.elf"))) << name;
  }
  EXPECT_THAT(status, ::testing::Contains("Uploading ELF file to device dev8102, core 1"));
  EXPECT_EQ(module().getInt("elf/status"), 0);

  const std::vector<std::string> followers = {"/dev8101/awgs/0/enable", "/dev8101/awgs/1/enable",
                                              "/dev8101/awgs/2/enable", "/dev8102/awgs/0/enable",
                                              "/dev8102/awgs/1/enable"};
  const std::string master = "/dev8101/awgs/3/enable";
  for (const std::int64_t value : {1, 0}) {
    SCOPED_TRACE(value);
    resetRecord();
    module().set("awg/enable", value);
    ASSERT_TRUE(eventually([&] { return sets().size() >= 6; }, std::chrono::seconds(10)));
    const nlohmann::json record = sets();
    ASSERT_EQ(record.size(), 6u) << record;
    const std::size_t masterAt = value == 1 ? 5 : 0;
    EXPECT_EQ(record[masterAt]["kind"], "syncSetInteger");
    EXPECT_EQ(record[masterAt]["path"], master);
    std::vector<std::string> others;
    for (std::size_t i = 0; i < record.size(); ++i) {
      EXPECT_EQ(record[i]["value"], value);
      if (i == masterAt) continue;
      EXPECT_EQ(record[i]["kind"], "setInteger");
      others.push_back(record[i]["path"]);
    }
    EXPECT_EQ(others, followers);
    if (value == 1) {
      EXPECT_GE(record[5]["time"].get<double>() - record[4]["time"].get<double>(), 100.0);
    }
  }
}

TEST_F(AwgModuleAgainstSimServer, ASetDuringTheUploadInterruptsItAndAStalledUploadTimesOut) {
  // While the device crawls through the load the module waits on it for as long as the test
  // needs: a progress that moves is never taken for a stalled one. The load is under way once
  // the device has taken the image (its progress starts over at 0 then).
  const auto loadUnderWay = [&] {
    ASSERT_TRUE(eventually(
        [&] {
          const nlohmann::json record = sets();
          return std::any_of(record.begin(), record.end(),
                             [](const nlohmann::json& set) { return set["path"] == "/dev8001/awgs/0/elf/data"; });
        },
        std::chrono::seconds(60)));
  };
  useDevice("dev8001");
  observer_.syncSetInt("/sim/fault/awg/crawl", 1);
  resetRecord();
  module().set("compiler/sourcestring", std::string(kProgram));
  ASSERT_NO_FATAL_FAILURE(loadUnderWay());
  module().set("mds/group", std::int64_t{1});
  std::vector<std::string> status = waitForAction();
  EXPECT_EQ(status.back(), "Elf upload interrupted.");
  EXPECT_EQ(module().getInt("elf/status"), 1);
  EXPECT_LT(module().getDouble("progress"), 1.0);

  // A progress that stands still ends the wait with a timeout.
  observer_.syncSetInt("/sim/fault/awg/crawl", 0);
  observer_.syncSetInt("/sim/fault/awg/stall", 40);
  status = upload("awg_default.elf");
  EXPECT_EQ(status.back(), "Elf upload failed. Timeout during ELF file download to device.");
  EXPECT_EQ(module().getInt("elf/status"), 1);

  // A progress that is no number ends the wait at once.
  observer_.syncSetInt("/sim/fault/awg/stall", 0);
  observer_.syncSetInt("/sim/fault/awg/crawl", 1);
  resetRecord();
  module().set("elf/upload", std::int64_t{1});
  ASSERT_NO_FATAL_FAILURE(loadUnderWay());
  observer_.syncSetDouble("/dev8001/awgs/0/elf/progress", std::nan(""));
  status = waitForAction();
  EXPECT_EQ(status.back(), "Elf upload failed. Invalid ELF download progress reported by the device.");
  EXPECT_EQ(module().getInt("elf/status"), 1);

  // A busy instrument refuses the image; once it is free again the upload goes through.
  observer_.syncSetInt("/sim/fault/awg/crawl", 0);
  observer_.syncSetInt("/sim/fault/awg/busy", 1);
  status = upload("awg_default.elf");
  EXPECT_EQ(status.back().rfind("Elf upload failed. ", 0), 0u) << status.back();
  EXPECT_EQ(module().getInt("elf/status"), 1);
  observer_.syncSetInt("/sim/fault/awg/busy", 0);
  EXPECT_EQ(upload("awg_default.elf").back(), "File successfully uploaded");
  EXPECT_EQ(module().getDouble("progress"), 1.0);
}

// Success needs the device to show that it took the image: a progress below 100 after the
// write, then 100. One that reads 100 throughout is not taken for a finished upload.
TEST_F(AwgModuleAgainstSimServer, AnUploadSucceedsOnlyAfterTheProgressWasSeenBelowHundred) {
  struct Case {
    const char* name;
    std::int64_t stuck;
    std::string lastLine;
    std::int64_t elfStatus;
  };
  const std::vector<Case> cases = {
      {"progress climbing from 0", 0, "File successfully uploaded", 0},
      {"progress at 100 throughout", 1, "Elf upload failed. Timeout during ELF file download to device.", 1},
      {"progress climbing again", 0, "File successfully uploaded", 0},
  };
  useDevice("dev8001");
  module().set("compiler/upload", std::int64_t{0});
  compileString(kProgram);
  module().set("compiler/upload", std::int64_t{1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.syncSetInt("/sim/fault/awg/stuck", c.stuck);
    resetRecord();
    const std::vector<std::string> status = upload("awg_default.elf");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), c.lastLine);
    EXPECT_EQ(module().getInt("elf/status"), c.elfStatus);
    EXPECT_EQ(module().getDouble("progress") == 1.0, c.elfStatus == 0);
    // The image reached the instrument either way: only the confirmation differs.
    EXPECT_EQ(sets().size(), 1u);
    EXPECT_EQ(observer_.getDouble("/dev8001/awgs/0/elf/progress"), 100.0);
  }
}

// The compile status of several cores is the worst of theirs, wherever the worst core lies:
// a sample rate beyond 31 bits draws a warning on the cores of the faster device only.
TEST_F(AwgModuleAgainstSimServer, TheCompileStatusOfSeveralCoresIsTheWorstOfThem) {
  const std::string program = "var rate = DEVICE_SAMPLE_RATE;\nwaitWave();";
  struct Case {
    const char* devices;
    std::vector<bool> warned;  // per core, in compile order
  };
  const std::vector<Case> cases = {
      {"dev8101,dev8104", {true, true, true, true, false, false}},
      {"dev8104,dev8101", {false, false, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    makeGroup(3, c.devices, 2);
    useDevice(std::string(c.devices).substr(0, 7), 0, 3);
    const std::vector<std::string> status = compileString(program);
    EXPECT_THAT(status, ::testing::Contains("Detected 2 devices with a total of 6 AWG cores."));
    // Each core's result follows its "Compiling" line.
    std::vector<bool> warned;
    for (std::size_t i = 0; i + 1 < status.size(); ++i) {
      if (status[i].rfind("Compiling source string for core", 0) != 0) continue;
      warned.push_back(status[i + 1] != "Compilation successful");
      if (warned.back()) {
        EXPECT_THAT(status[i + 1], HasSubstr("out of range for 32 bits")) << status[i + 1];
      }
    }
    EXPECT_EQ(warned, c.warned);
    EXPECT_EQ(module().getInt("compiler/status"), 2);
  }
  // Without the warning every core compiles cleanly, and so do all of them together.
  const std::vector<std::string> status = compileString(kProgram);
  EXPECT_THAT(status, ::testing::Not(::testing::Contains(HasSubstr("Warning"))));
  EXPECT_EQ(module().getInt("compiler/status"), 0);
}

// Each core compiles for the memory of its own device: a group may mix memory options.
TEST_F(AwgModuleAgainstSimServer, EachCoreOfAGroupCompilesForItsOwnDevicesMemory) {
  // 65 waveforms of 4 MiB played by the third core, the first of the KORAX without the memory
  // extension: they would fit the 2 GiB of the module's own device, not the 256 MiB of this one.
  // The other cores play silence as long as each waveform, whose samples the compiler makes once
  // per length: waveforms of one small length keep that silence small, where two of 256 MiB made
  // a gigabyte of it on each core.
  std::string program;
  for (int w = 0; w < 65; ++w) {
    program += "wave w" + std::to_string(w) + " = placeholder(2097152);\nplayWave(5, w" + std::to_string(w) + ");\n";
  }
  makeGroup(4, "dev8105,dev8102", 2);
  useDevice("dev8105", 0, 4);
  const std::vector<std::string> status = compileString(program);
  EXPECT_THAT(status, ::testing::Contains("Detected 2 devices with a total of 4 AWG cores."));
  EXPECT_THAT(status, ::testing::Contains("Compiling source string for core 3 of 4"));
  EXPECT_THAT(status, ::testing::Contains("Compiler Error (line: 130): waveforms are too large to fit into wave "
                                          "memory - need 272629760 bytes, maximum is 268435456"));
  EXPECT_EQ(status.back(), "Compilation failed");
  EXPECT_EQ(module().getInt("compiler/status"), 1);
  EXPECT_TRUE(std::filesystem::exists(elfFolder() / "dev8105_1_awg_default.elf"));
  EXPECT_FALSE(std::filesystem::exists(elfFolder() / "dev8102_0_awg_default.elf"));
}

// Each bad input ends the action with a status line; the module goes on serving.
TEST_F(AwgModuleAgainstSimServer, BadInputEndsWithAStatusLine) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::vector<std::string>()> act;
    std::string expected;  // a line of the status text
    std::int64_t compilerStatus;
    std::int64_t elfStatus;
  };
  const auto compile = [&] { return compileString(kProgram); };
  const auto group = [&](const std::string& devices, std::int64_t status) {
    return [=, this] {
      makeGroup(7, devices, status);
      useDevice("dev8101", 0, 7);
    };
  };
  const auto compileFile = [&](const std::string& name) {
    return [=, this] {
      module().set("compiler/sourcefile", name);
      module().set("compiler/start", std::int64_t{1});
      return waitForAction();
    };
  };
  const auto uploadOf = [&](const std::string& name, std::function<void(const std::filesystem::path&)> write,
                            const std::string& device = "dev8001") {
    return [=, this] {
      const std::filesystem::path image = elfFolder() / (device + "_0_" + name);
      if (write) write(image);
      return upload(name);
    };
  };
  const auto compiledImage = [&](std::uintmax_t extraBytes) {
    return [=, this](const std::filesystem::path& image) {
      module().set("elf/file", std::string("base.elf"));
      module().set("compiler/upload", std::int64_t{0});
      compileString(kProgram);
      module().set("compiler/upload", std::int64_t{1});
      std::filesystem::copy_file(elfFolder() / "dev8001_0_base.elf", image,
                                 std::filesystem::copy_options::overwrite_existing);
      const std::uintmax_t whole = (std::filesystem::file_size(image) + 3) / 4 * 4;
      std::filesystem::resize_file(image, whole + extraBytes);
    };
  };
  const std::vector<Case> cases = {
      {"no device", [&] { module().execute(); }, compile, "Exception: The device node must be set.", 1, -1},
      {"device type without AWG", [&] { useDevice("dev8004"); }, compile,
       "Exception: Bad access in AwgDeviceAccessor.", 1, -1},
      {"sequencer type unset", [&] { useDevice("dev5001"); }, compile,
       "Exception: The sequencertype node must be set.", 1, -1},
      {"empty group", group("", 2), compile, "Exception: No synchronized devices found.", 1, -1},
      {"group of one", group("dev8101", 2), compile, "Exception: Not enough synchronized devices found.", 1, -1},
      {"group not synchronised", group("dev8101,dev8102", 1), compile, "Exception: MDS devices not synchronized.",
       1, -1},
      {"group of mixed play modes", group("dev8101,dev8103", 2), compile,
       "Exception: Devices to be synchronized are incompatible.", 1, -1},
      {"group name with a slash", group("dev8101,dev8102/../dev8001", 2), compile,
       "Exception: Invalid device name 'dev8102/../dev8001' in synchronized group 7.", 1, -1},
      {"source file missing", [&] { useDevice("dev8001"); }, compileFile(""),
       "Exception: Sequencer file to compile missing.", 1, -1},
      {"absolute source file", [&] { useDevice("dev8001"); }, compileFile("/etc/hostname"),
       "Exception: Sequencer file name '/etc/hostname' must be relative to its folder and must not contain '..'.", 1,
       -1},
      {"source file climbing out", [&] { useDevice("dev8001"); }, compileFile("../x.wavik"),
       "Exception: Sequencer file name '../x.wavik' must be relative to its folder and must not contain '..'.", 1,
       -1},
      {"revision below the image's", [&] { useDevice("dev8003"); }, compile,
       "Elf upload failed. Cannot upload ELF file " + (elfFolder() / "dev8003_0_awg_default.elf").string() +
           " compiled for min. bitstream revision 68841 to device with bitstream revision 60000",
       0, 1},
      {"missing image", [&] { useDevice("dev8001"); }, uploadOf("nothere.elf", nullptr), "Elf upload failed.", -1,
       1},
      {"not an image", [&] { useDevice("dev8001"); },
       uploadOf("text.elf", [](const std::filesystem::path& p) { std::ofstream(p) << "no image here"; }),
       "Elf upload failed.", -1, 1},
      {"image name climbing out", [&] { useDevice("dev8001"); }, uploadOf("../x.elf", nullptr),
       "Elf upload failed. ELF file name '../x.elf' must be relative to its folder and must not contain '..'.", -1,
       1},
      {"image not of whole words", [&] { useDevice("dev8001"); }, uploadOf("odd.elf", compiledImage(2)),
       "Elf upload failed. File length does not match data type border.", -1, 1},
      {"image beyond the device memory", [&] { useDevice("dev8001"); },
       uploadOf("huge.elf", compiledImage(std::uintmax_t{0x10000000})), "Error: ELF file too big for device memory.",
       -1, 1},
      // Refused before it is read: read whole, it would not even fit in memory.
      {"image beyond any memory", [&] { useDevice("dev8001"); },
       uploadOf("vast.elf", compiledImage(std::uintmax_t{1} << 41)), "Error: ELF file too big for device memory.",
       -1, 1},
      // 768 MiB of waveforms, on an instrument of 256 MiB: the image would take no more room than
      // any other, but the instrument could not hold the waveforms it places.
      {"waveforms beyond the device memory", [&] { useDevice("dev8001"); },
       [&] {
         return compileString(
             "wave a = placeholder(134217728);\nplayWave(a);\nwave b = placeholder(134217728);\nplayWave(b);\n"
             "wave c = placeholder(134217728);\nplayWave(c);\n");
       },
       "Compiler Error (line: 6): waveforms are too large to fit into wave memory - need 805306368 bytes, maximum is "
       "268435456",
       1, -1},
      {"image of another device type", [&] { useDevice("dev2002"); },
       uploadOf("other.elf",
                [&](const std::filesystem::path& image) {
                  std::filesystem::copy_file(elfFolder() / "dev8001_0_base.elf", image,
                                             std::filesystem::copy_options::overwrite_existing);
                },
                "dev2002"),
       "Elf upload failed. Cannot upload ELF file " + (elfFolder() / "dev2002_0_other.elf").string() +
           " compiled for another device type to device dev2002.",
       -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::vector<std::string> status = c.act();
    EXPECT_THAT(status, ::testing::Contains(c.expected));
    EXPECT_EQ(module().getInt("compiler/status"), c.compilerStatus);
    EXPECT_EQ(module().getInt("elf/status"), c.elfStatus);
    module().set("elf/file", std::string());
    module().set("compiler/sourcefile", std::string());
  }
  // The module keeps serving.
  useDevice("dev8001");
  EXPECT_EQ(compileString(kProgram).back(), "File successfully uploaded");
}

TEST_F(AwgModuleAgainstSimServer, WithoutABitstreamRevisionOnEitherSideTheImageIsUploadedWithAWarning) {
  // An image whose version record asks for no minimum revision: a compiled one, patched.
  useDevice("dev8001");
  module().set("elf/file", std::string("base.elf"));
  module().set("compiler/upload", std::int64_t{0});
  compileString(kProgram);
  module().set("compiler/upload", std::int64_t{1});
  module().set("elf/file", std::string());
  const std::filesystem::path image = elfFolder() / "dev8001_0_nominimum.elf";
  std::filesystem::copy_file(elfFolder() / "dev8001_0_base.elf", image);
  {
    sequencer::ElfReader reader;
    reader.open(image.string());
    const std::ptrdiff_t record = reader.section(".version_bin").data.data() - reader.image().data();
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(record + 8);
    const char noMinimum[4] = {};
    file.write(noMinimum, sizeof noMinimum);
  }
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> act;
    std::string warning;
  };
  const Case cases[] = {
      {"an instrument reporting revision 0",
       [&] {
         useDevice("dev2001");
         return compileString(kProgram);
       },
       "Skipping ELF file revision check due to missing device bitstream revision"},
      {"an image asking for no minimum",
       [&] {
         useDevice("dev8001");
         return upload("nominimum.elf");
       },
       "No bitstream revision found in ELF file \"" + image.string() + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::testing::LogCapture log;
    const std::vector<std::string> status = c.act();
    EXPECT_EQ(status.back(), "File successfully uploaded");
    EXPECT_EQ(module().getInt("elf/status"), 0);
    EXPECT_TRUE(log.contains(logging::warning, c.warning));
    module().set("elf/file", std::string());
  }
}

TEST_F(AwgModuleAgainstSimServer, RequestsWaitForExecuteAndTheLatestRequestWins) {
  module().set("device", std::string("dev8001"));
  module().set("compiler/sourcestring", std::string(kProgram));
  EXPECT_EQ(module().getString("compiler/statusstring"), "Compilation started");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(elfFolder() / "dev8001_0_awg_default.elf"));
  EXPECT_EQ(module().getInt("compiler/status"), -1);
  module().execute();
  EXPECT_EQ(waitForAction().back(), "File successfully uploaded");
  EXPECT_TRUE(std::filesystem::exists(elfFolder() / "dev8001_0_awg_default.elf"));

  // A compilation and then an upload requested while finished: only the upload runs.
  module().finish();
  module().set("compiler/sourcestring", std::string("this is no program"));
  module().set("elf/upload", std::int64_t{1});
  EXPECT_EQ(module().getString("compiler/statusstring"), "");
  module().execute();
  EXPECT_EQ(waitForAction(),
            (std::vector<std::string>{"Uploading ELF file to device dev8001", "File successfully uploaded"}));
  EXPECT_EQ(module().getInt("compiler/status"), -1);
}

// A request made while an action runs interrupts it and is carried out after it: the end of the
// action, which sets its commands back to 0 and empties the source string, never takes back the
// request. The request reaches the worker while it is held inside the action.
TEST_F(AwgModuleAgainstSimServer, ARequestMadeWhileAnActionRunsIsCarriedOutAfterIt) {
  useDevice("dev8001");
  std::ofstream(directory_.path() / "awg" / "src" / "prog.wavik") << kProgram;
  module().set("compiler/sourcefile", std::string("prog.wavik"));
  const std::string file = (directory_.path() / "awg" / "src" / "prog.wavik").string();
  const std::vector<std::string> uploaded = {"Uploading ELF file to device dev8001", "File successfully uploaded"};
  const auto compiled = [&](const std::string& line) {
    std::vector<std::string> lines = {"Compilation started", "Detected 1 devices with a total of 1 AWG cores.", line,
                                      "Compilation successful"};
    lines.insert(lines.end(), uploaded.begin(), uploaded.end());
    return lines;
  };
  const auto setSource = [&] { module().set("compiler/sourcestring", std::string(kProgram)); };
  const auto startCompile = [&] { module().set("compiler/start", std::int64_t{1}); };
  const auto startUpload = [&] { module().set("elf/upload", std::int64_t{1}); };
  struct Case {
    const char* name;
    std::function<void()> request;
    const char* heldAt;  // a log record inside the action
    std::function<void()> meanwhile;
    std::vector<std::string> status;
    std::int64_t compilerStatus;
  };
  const Case cases[] = {
      {"the source string again", setSource, "Compiling source string", setSource, compiled("Compiling source string"),
       0},
      {"the file again", startCompile, "Compiling file ", startCompile, compiled("Compiling file " + file), 0},
      {"the source string during the file", startCompile, "Compiling file ", setSource,
       compiled("Compiling source string"), 0},
      {"an upload during a compilation", setSource, "Compiling source string", startUpload, uploaded, -1},
      {"the upload again", startUpload, "Uploading ELF file ", startUpload, uploaded, -1},
      {"a compilation during an upload", startUpload, "Uploading ELF file ", startCompile,
       compiled("Compiling file " + file), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LogPause held(logging::info, c.heldAt);
      c.request();
      ASSERT_TRUE(held.waitUntilHeld(std::chrono::seconds(60)));
      c.meanwhile();
    }
    EXPECT_EQ(waitForAction(), c.status);
    EXPECT_EQ(module().getInt("compiler/status"), c.compilerStatus);
    EXPECT_EQ(module().getInt("elf/status"), 0);
  }
}

TEST_F(AwgModuleAgainstSimServer, AFileSourceNamesTheImageAfterItsStem) {
  useDevice("dev8001");
  std::ofstream(directory_.path() / "awg" / "src" / "prog.wavik") << kProgram;
  module().set("compiler/sourcefile", std::string("prog.wavik"));
  module().set("compiler/start", std::int64_t{1});
  const std::vector<std::string> status = waitForAction();
  EXPECT_THAT(status, ::testing::Contains("Compiling file " + (directory_.path() / "awg" / "src" / "prog.wavik").string()));
  EXPECT_EQ(module().getString("elf/file"), "prog.elf");
  EXPECT_TRUE(std::filesystem::exists(elfFolder() / "dev8001_0_prog.elf"));
  EXPECT_EQ(module().getInt("compiler/status"), 0);
  EXPECT_EQ(module().getInt("compiler/start"), 0);
}

TEST_F(AwgModuleAgainstSimServer, EnableWritesTheFirstCoreOfASingleDeviceAndFollowsItsNode) {
  useDevice("dev8002", 1);
  resetRecord();
  module().set("awg/enable", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return !sets().empty(); }, std::chrono::seconds(10)));
  const nlohmann::json record = sets();
  ASSERT_EQ(record.size(), 1u) << record;
  EXPECT_EQ(record[0]["kind"], "syncSetInteger");
  EXPECT_EQ(record[0]["path"], "/dev8002/awgs/2/enable");

  // The watched node is that of the first core; other nodes do not change the parameter.
  observer_.syncSetInt("/dev8002/awgs/3/enable", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(module().getInt("awg/enable"), 1);
  observer_.syncSetInt("/dev8002/awgs/2/enable", 0);
  EXPECT_TRUE(eventually([&] { return module().getInt("awg/enable") == 0; }, std::chrono::seconds(10)));
}

TEST_F(AwgModuleAgainstSimServer, ANewDirectoryGetsItsFoldersAndKeepsForeignFiles) {
  TempDirectory other;
  const std::filesystem::path cache = other.path() / "awg" / "waves" / ".cache";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "notes.txt") << "mine";
  module().set("directory", other.path().string());
  EXPECT_EQ(module().getString("directory"), other.path().string());
  for (const char* folder : {"src", "waves", "elf"}) {
    EXPECT_TRUE(std::filesystem::is_directory(other.path() / "awg" / folder)) << folder;
  }
  EXPECT_TRUE(std::filesystem::exists(cache / "notes.txt"));
}

}  // namespace
}  // namespace orvane::test
