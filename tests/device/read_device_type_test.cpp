#include "device/read_device_type.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

using testing::LogCapture;

// Serves canned node texts, records the paths read, and can fail its reads.
class FakeSession : public StringNodeReader {
 public:
  std::string getString(const NodePath& path) override {
    reads.push_back(path.str());
    if (failReads) throw std::runtime_error("connection lost");
    const auto it = nodes.find(path.str());
    return it == nodes.end() ? std::string() : it->second;
  }

  std::map<std::string, std::string> nodes;
  std::vector<std::string> reads;
  bool failReads = false;
};

class ReadDeviceTypeTest : public ::testing::Test {
 protected:
  void serve(const std::string& type, const std::string& options) {
    session.nodes["/dev8/features/devtype"] = type;
    session.nodes["/dev8/features/options"] = options;
  }

  FakeSession session;
  LogCapture capture;
};

TEST_F(ReadDeviceTypeTest, EmptyDeviceIdReadsNothing) {
  const DeviceType type = readDeviceType(session, "");
  EXPECT_EQ(type.getType(), DeviceTypeCode::None);
  EXPECT_TRUE(session.reads.empty());
}

TEST_F(ReadDeviceTypeTest, ReadsTypeThenOptions) {
  serve("KORAX8", "AWG\nME\n");
  const DeviceType type = readDeviceType(session, "DEV8");
  EXPECT_EQ(session.reads,
            (std::vector<std::string>{"/dev8/features/devtype", "/dev8/features/options"}));
  EXPECT_EQ(type.getType(), DeviceTypeCode::KORAX8);
  EXPECT_EQ(type.getFamily(), DeviceFamily::KORAX);
  EXPECT_TRUE(type.hasOption(DeviceOption::AWG));
  EXPECT_TRUE(type.hasOption(DeviceOption::ME));
  EXPECT_EQ(capture.count(logging::warning), 0u);
  EXPECT_EQ(capture.count(logging::debug, "Unexpected empty device type"), 0u);
}

TEST_F(ReadDeviceTypeTest, LogsWhatItDoesNotRecognise) {
  struct Case {
    std::string type;
    std::string options;
    DeviceTypeCode code;
    DeviceFamily family;
    logging::Severity severity;
    std::string message;  // empty: no warning at all
  };
  const std::string hint = ". Consider upgrading to a newer Arvenic version.";
  const std::vector<Case> cases = {
      {"", "AWG", DeviceTypeCode::None, DeviceFamily::None, logging::debug,
       "Unexpected empty device type received from the data server."},
      {"NEWMODEL", "", DeviceTypeCode::Unknown, DeviceFamily::Unknown, logging::warning,
       "The type of device dev8 ('NEWMODEL') is unknown to Arvenic" + hint},
      {"TRVNEW", "", DeviceTypeCode::Unknown, DeviceFamily::TRV, logging::warning,
       "The type of device dev8 ('TRVNEW') is unknown to Arvenic" + hint},
      {"DAREV", "RT\nRTK", DeviceTypeCode::DAREV, DeviceFamily::KEX, logging::warning,
       "Unrecognized option(s) for device dev8: RTK" + hint},
      {"VRNLI", "RT\nRTK", DeviceTypeCode::VRNLI, DeviceFamily::VRN, logging::warning,
       "Unrecognized option(s) for device dev8: RT" + hint},
      {"DAREV", "AWG\nAWG", DeviceTypeCode::DAREV, DeviceFamily::KEX, logging::warning,
       "Unrecognized option(s) for device dev8: AWG" + hint},
      // An option this version does not know is skipped and named, not fatal.
      {"DAREV", "ZZZ\nAWG\nNEWOPT", DeviceTypeCode::DAREV, DeviceFamily::KEX, logging::warning,
       "Unrecognized option(s) for device dev8: NEWOPT, ZZZ" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " / " + c.options);
    capture.clear();
    serve(c.type, c.options);
    const DeviceType type = readDeviceType(session, "dev8");
    EXPECT_EQ(type.getType(), c.code);
    EXPECT_EQ(type.getFamily(), c.family);
    const auto records = capture.records();
    EXPECT_NE(std::find(records.begin(), records.end(), LogCapture::Record{c.severity, c.message}),
              records.end());
    EXPECT_EQ(capture.count(logging::warning), c.severity == logging::warning ? 1u : 0u);
  }
  serve("DAREV", "ZZZ\nAWG");
  EXPECT_TRUE(readDeviceType(session, "dev8").hasOption(DeviceOption::AWG));
}

TEST_F(ReadDeviceTypeTest, ErrorsPassThrough) {
  EXPECT_THROW(readDeviceType(session, "dev 8"), VQIllegalPathException);
  EXPECT_TRUE(session.reads.empty());
  session.failReads = true;
  EXPECT_THROW(readDeviceType(session, "dev8"), std::runtime_error);
}

TEST_F(ReadDeviceTypeTest, LazyTypeReadsOnceAndRetriesAfterAFailure) {
  serve("TRVQA4", "");
  LazyDeviceType lazy(session, "dev8");
  EXPECT_TRUE(session.reads.empty());

  session.failReads = true;
  EXPECT_THROW(lazy.get(), std::runtime_error);
  session.failReads = false;
  session.reads.clear();

  EXPECT_EQ(lazy.get().getType(), DeviceTypeCode::TRVQA4);
  EXPECT_EQ(lazy.get().getType(), DeviceTypeCode::TRVQA4);
  EXPECT_EQ(session.reads.size(), 2u);  // one type read and one options read, once

  LazyDeviceType resolved(DeviceType("HOLVA", {}));
  EXPECT_EQ(resolved.get().getType(), DeviceTypeCode::HOLVA);
}

TEST_F(ReadDeviceTypeTest, LazyTypeOutlivingItsReaderFailsInsteadOfReadingThroughIt) {
  auto reader = std::make_unique<FakeSession>();
  reader->nodes["/dev8/features/devtype"] = "TRVQA4";
  LazyDeviceType pending(*reader, "dev8");
  LazyDeviceType resolved(*reader, "dev8");
  EXPECT_EQ(resolved.get().getType(), DeviceTypeCode::TRVQA4);
  const auto link = reader->link();
  EXPECT_TRUE(link->attached());

  reader.reset();
  EXPECT_FALSE(link->attached());
  EXPECT_EQ(resolved.get().getType(), DeviceTypeCode::TRVQA4);
  try {
    pending.get();
    FAIL() << "read through a destroyed reader";
  } catch (const VQAPIException& e) {
    EXPECT_STREQ(e.what(), "The reader of node '/dev8/features/devtype' no longer exists.");
  }
}

TEST_F(ReadDeviceTypeTest, CopiedReaderHasALinkOfItsOwn) {
  FakeSession copy = session;
  EXPECT_NE(copy.link(), session.link());
  EXPECT_TRUE(copy.link()->attached());
}

}  // namespace
}  // namespace orvane
