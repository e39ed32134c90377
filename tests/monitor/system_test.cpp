#include "system.hpp"

#include <filesystem>
#include <fstream>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "data_provider.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "fs_utility.hpp"
#include "node_trees.hpp"
#include "protocol_messages.hpp"

using orvane::testing::TempDirectory;

namespace orvane::brevixmon {
namespace {

namespace fs = std::filesystem;
using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;
using testing::TreeBuilder;

std::vector<std::string> filesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileUtility, SaveLoadAndDelete) {
  TempDirectory directory;
  const std::string path = (directory.path() / "a.json").string();
  saveFile(path, std::string("one\r\n\0two", 10));
  EXPECT_EQ(loadFile(path), std::string("one\r\n\0two", 10));
  saveFile(path, "");
  EXPECT_EQ(loadFile(path), "");
  EXPECT_EQ(filesIn(directory.path()), std::vector<std::string>{"a.json"});
  deleteFile(path);
  deleteFile(path);  // a missing file is no error
  EXPECT_TRUE(filesIn(directory.path()).empty());
}

TEST(FileUtility, Failures) {
  TempDirectory directory;
  const std::string missing = (directory.path() / "none" / "a.json").string();
  EXPECT_EQ(thrownMessage<FileException>([&] { loadFile(missing); }),
            "Cannot open file " + missing + " for reading.");
  EXPECT_EQ(thrownMessage<FileException>([&] { saveFile(missing, "x"); }),
            "Cannot open file " + missing + " for writing.");

  // A directory in the file's place can be neither replaced nor deleted: the failure is
  // reported, the directory stays and no temporary file is left behind.
  const fs::path occupied = directory.path() / "b.json";
  fs::create_directories(occupied / "inner");
  const std::string writeMessage = thrownMessage<FileException>([&] { saveFile(occupied.string(), "x"); });
  EXPECT_EQ(writeMessage.rfind("Cannot write file " + occupied.string() + " (error: ", 0), 0u) << writeMessage;
  const std::string deleteMessage = thrownMessage<FileException>([&] { deleteFile(occupied.string()); });
  EXPECT_EQ(deleteMessage.rfind("Cannot delete file " + occupied.string() + " (error: ", 0), 0u) << deleteMessage;
  EXPECT_EQ(filesIn(directory.path()), std::vector<std::string>{"b.json"});
  EXPECT_TRUE(fs::is_directory(occupied / "inner"));
}

TEST(FileUtility, FailuresCarryTheThrowLocation) {
  try {
    loadFile("/nonexistent/file");
    FAIL() << "nothing thrown";
  } catch (const FileException& e) {
    EXPECT_EQ(e.code(), 0x8000);
    EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
  }
}

// A system over a temporary wiring directory, with the signals recorded.
class SystemTest : public ::testing::Test {
 protected:
  SystemTest() : provider_(nullptr, nullptr) {
    config_.host = "127.0.0.1";
    config_.port = 8004;
    config_.slug = "lab.1";
  }

  std::unique_ptr<System> makeSystem() {
    auto system = std::make_unique<System>(directory_.path(), config_, provider_);
    system->connectWiring([this](const Wiring& wiring) {
      wiringSignals_.push_back(wiring.hasText() ? wiring.text() : "(nothing)");
    });
    system->connectDevice([this](const Device& device) { deviceSignals_.push_back(device.id()); });
    return system;
  }

  fs::path wiringFile() const { return directory_.path() / "lab.1.json"; }

  TempDirectory directory_;
  Config config_;
  DataProvider provider_;
  std::vector<std::string> wiringSignals_;
  std::vector<std::string> deviceSignals_;
};

TEST_F(SystemTest, WiringFileIsTheSlugWithJsonAppended) {
  LogCapture log;
  auto system = makeSystem();
  EXPECT_EQ(system->wiringFile(), wiringFile().string());
  EXPECT_FALSE(system->wiring().hasText());
  EXPECT_EQ(log.count(logging::status, "Wiring for"), 0u);
}

TEST_F(SystemTest, AnExistingWiringIsLoadedAlsoWhenEmpty) {
  std::ofstream(wiringFile()) << "";
  LogCapture log;
  auto system = makeSystem();
  ASSERT_TRUE(system->wiring().hasText());
  EXPECT_EQ(system->wiring().text(), "");
  EXPECT_EQ(log.count(logging::status, "Wiring for lab.1 loaded."), 1u);
  EXPECT_TRUE(wiringSignals_.empty());
}

TEST_F(SystemTest, StoreAndRemove) {
  auto system = makeSystem();
  LogCapture log;

  system->updateWiring(R"({"cables":[]})");
  EXPECT_EQ(loadFile(wiringFile().string()), R"({"cables":[]})");
  EXPECT_EQ(log.count(logging::status, "Wiring for lab.1 updated."), 1u);

  // The same text again writes nothing: the file removed behind the system's back stays away.
  fs::remove(wiringFile());
  system->updateWiring(R"({"cables":[]})");
  EXPECT_FALSE(fs::exists(wiringFile()));
  EXPECT_EQ(log.count(logging::status, "Wiring for lab.1 updated."), 1u);

  // Removing a wiring whose file is gone already succeeds.
  system->removeWiring();
  EXPECT_FALSE(system->wiring().hasText());
  EXPECT_EQ(log.count(logging::status, "Wiring for lab.1 removed."), 1u);
  system->removeWiring();
  EXPECT_EQ(log.count(logging::status, "Wiring for lab.1 removed."), 1u);

  system->updateWiring("");
  EXPECT_EQ(wiringSignals_, (std::vector<std::string>{R"({"cables":[]})", "(nothing)", ""}));
}

TEST_F(SystemTest, FailedFileOperationsChangeNothing) {
  auto system = makeSystem();
  system->updateWiring("first");
  wiringSignals_.clear();

  fs::remove(wiringFile());
  fs::create_directories(wiringFile() / "blocker");
  EXPECT_NE(thrownMessage<FileException>([&] { system->updateWiring("second"); }), "(nothing thrown)");
  EXPECT_EQ(system->wiring().text(), "first");
  EXPECT_NE(thrownMessage<FileException>([&] { system->removeWiring(); }), "(nothing thrown)");
  EXPECT_EQ(system->wiring().text(), "first");
  EXPECT_TRUE(wiringSignals_.empty());
}

TEST_F(SystemTest, ADirectoryThatDoesNotExistIsNotCreated) {
  auto system = std::make_unique<System>(directory_.path() / "absent", config_, provider_);
  EXPECT_EQ(thrownMessage<FileException>([&] { system->updateWiring("x"); }),
            "Cannot open file " + (directory_.path() / "absent" / "lab.1.json").string() + " for writing.");
  EXPECT_FALSE(fs::exists(directory_.path() / "absent"));
}

TEST_F(SystemTest, InstrumentsAreTheSlotsWithTypeAndId) {
  config_.racks = {{{1, 19, DeviceTypeCode::KORAX4, "dev1"}, {1, 19, DeviceTypeCode::HOLVA, std::nullopt}},
                   {{1, 19, std::nullopt, "dev3"}, {1, 19, DeviceTypeCode::None, "dev4"}}};
  auto system = makeSystem();
  ASSERT_EQ(system->devices().size(), 2u);
  EXPECT_EQ(system->devices()[0]->id(), "dev1");
  EXPECT_EQ(system->devices()[1]->id(), "dev4");

  // Each device id is registered at the configuration's endpoint; only dev1's model subscribes.
  ASSERT_EQ(provider_.servers().size(), 1u);
  const DataServer& server = *provider_.servers()[0];
  EXPECT_EQ(server.endpoint(), (Endpoint{"127.0.0.1", 8004}));
  EXPECT_EQ(server.wantedIds(), std::vector<std::string>{"dev1"});
  EXPECT_EQ(server.pending().size(), 66u);
  EXPECT_FALSE(provider_.addDevice({"127.0.0.1", 8005}, "dev4"));
}

TEST_F(SystemTest, AFailingDeviceIsLoggedAndTheOthersAreUpdated) {
  config_.racks = {{{1, 19, DeviceTypeCode::ZIVID, "dev1"}, {1, 19, DeviceTypeCode::ZIVID, "dev2"}}};
  auto system = makeSystem();
  LogCapture log;
  system->update(TreeBuilder()
                     .real("/dev1/system/extclk", 1.0)  // an integer is expected
                     .integer("/dev2/system/extclk", 1));
  EXPECT_EQ(log.count(logging::error, "dev1"), 1u);
  EXPECT_EQ(system->devices()[1]->connected(), 1);
  EXPECT_EQ(deviceSignals_, std::vector<std::string>{"dev2"});

  system->update(TreeBuilder().text("/dev2/raw/error/json/errors", "not json"));
  EXPECT_EQ(log.count(logging::error, "dev2"), 1u);
}

TEST_F(SystemTest, ADevicePushIsBuiltOncePerChangeForAllSubscribers) {
  config_.racks = {{{1, 19, DeviceTypeCode::ZIVID, "dev1"}, {1, 19, DeviceTypeCode::ZIVID, "dev2"}}};
  auto system = makeSystem();
  std::vector<SharedText> pushes;
  for (int subscriber = 0; subscriber < 3; ++subscriber) {
    system->connectDevice([&](const Device& device) { pushes.push_back(system->devicePush(device)); });
  }
  system->update(TreeBuilder().integer("/dev1/system/extclk", 1).integer("/dev2/system/extclk", 1));

  ASSERT_EQ(pushes.size(), 6u);
  for (size_t change = 0; change < 2; ++change) {
    SCOPED_TRACE(change);
    const Device& device = *system->devices()[change];
    EXPECT_EQ(*pushes[3 * change], deviceMessage("lab.1", device));
    EXPECT_EQ(pushes[3 * change + 1], pushes[3 * change]);
    EXPECT_EQ(pushes[3 * change + 2], pushes[3 * change]);
  }
  EXPECT_NE(pushes[3], pushes[0]);
  // Outside a signal nothing is cached: the push reflects the device as it is now.
  const SharedText later = system->devicePush(*system->devices()[0]);
  EXPECT_NE(later, pushes[0]);
  EXPECT_EQ(*later, deviceMessage("lab.1", *system->devices()[0]));
}

}  // namespace
}  // namespace orvane::brevixmon
