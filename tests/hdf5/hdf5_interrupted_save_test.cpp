// Saves appended to an existing file that end part-way (a full disk, a killed process) leave
// the file readable with every save that was complete before them, and the next save appends
// as if the interrupted one had never started. Every chunk a device node holds is written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "device/device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/file_size_limit.hpp"
#include "foundation/testing/log_capture.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "hdf5/rollback_driver.hpp"
#include "hdf5_test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::makeNode;
using testing::readH5;

const char* const kDemodColumns[] = {"auxin0", "auxin1", "dio",  "frequency", "phase",
                                     "timestamp", "trigger", "x", "y"};

std::vector<CoreDemodSample> demods(std::size_t n, std::size_t first = 0) {
  std::vector<CoreDemodSample> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i].timestamp = first + i;
    samples[i].x = static_cast<double>(first + i);
    samples[i].y = -samples[i].x;
  }
  return samples;
}

class InterruptedSave : public ::testing::Test {
 protected:
  // One save of a device node (its columns are appended to) holding `chunks`.
  void save(std::vector<std::vector<CoreDemodSample>> chunks) const {
    CoreNodeTree tree;
    tree["/dev8/demods/0/sample"] = makeNode<CoreDemodSample>("/dev8/demods/0/sample", std::move(chunks));
    HDF5Interface writer(temp.path().string(), "run", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
    writer.write(tree);
  }
  fs::path file() const { return temp.path() / "run_000" / "run_00000.h5"; }

  // Every column has `rows` values and "x" counts up from 0.
  void expectRows(std::size_t rows) const {
    const nlohmann::json h5 = readH5(file());
    ASSERT_FALSE(h5.contains("error")) << h5["error"];
    for (const char* column : kDemodColumns) {
      SCOPED_TRACE(column);
      EXPECT_EQ(h5["datasets"]["/000/dev8/demods/0/sample/" + std::string(column)]["shape"],
                nlohmann::json::array({rows}));
    }
    const nlohmann::json& x = h5["datasets"]["/000/dev8/demods/0/sample/x"]["values"];
    ASSERT_EQ(x.size(), rows);
    for (std::size_t i = 0; i < rows; ++i) ASSERT_EQ(x[i].get<double>(), static_cast<double>(i));
    EXPECT_EQ(testing::run("h5ls -r " + testing::shellWord(file().string()) + " 2>&1").status, 0);
  }

  TempDirectory temp;
};

TEST_F(InterruptedSave, TheFormerSavesStayReadableAndTheNextSaveAppends) {
  struct Case {
    const char* name;
    bool killed;  // killed by SIGKILL at its first write past the limit, else that write fails
  };
  for (const Case& c : {Case{"full disk", false}, Case{"killed during the append", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp.path() / "run_000");
    save({demods(1000)});
    const auto before = fs::file_size(file());
    const int code = orvane::testing::runWithFileSizeLimit(before + 256 * 1024, [&] {
      if (c.killed) std::signal(SIGXFSZ, [](int) { std::raise(SIGKILL); });
      bool failed = false;
      try {
        save({demods(200000, 1000)});
      } catch (const VQException&) {
        failed = true;
      }
      // A normal exit runs the exit handlers: none may crash after the failed close.
      std::exit(failed ? 0 : 1);
      return 2;
    });
    EXPECT_EQ(code, c.killed ? 97 : 0);
    if (!c.killed) {
      EXPECT_EQ(fs::file_size(file()), before);
    }
    EXPECT_FALSE(fs::exists(h5rollback::journalPath(file().string())));
    expectRows(1000);
    save({demods(500, 1000)});
    expectRows(1500);
  }
}

// A device node that polled twice before the save holds two chunks: both are appended. One
// whose first chunk is empty stands for its latest value; what later chunks hold is named in
// an error rather than lost in silence.
TEST_F(InterruptedSave, EveryChunkOfADeviceNodeIsWrittenOrReported) {
  save({demods(1000), {}, demods(500, 1000)});
  expectRows(1500);

  testing::LogCapture log;
  fs::remove_all(temp.path() / "run_000");
  save({{}, demods(5)});
  EXPECT_TRUE(log.contains(logging::error, "Node /dev8/demods/0/sample of type CoreDemodSample in chunk group /000: "
                                           "its first chunk is empty and stands for its latest value; the 5 "
                                           "sample(s) of its later chunks are not written."));
}

}  // namespace
}  // namespace orvane
