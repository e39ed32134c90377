// The quantum-analyzer module, made by the module factory, recording the result vectors of
// the simulated data server over real sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "foundation/testing/command_output.hpp"
#include "foundation/testing/eventually.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

// Vector k of a stream holds the elements (k + i/1024, i/1024 - k). The second device's clock
// runs 10^15 ticks ahead of the first's and its stream comes from a result logger.
constexpr const char* kScenario = R"({
  "devices": [
    {"id": "dev8001", "type": "KORAX8", "options": [], "profile": false,
     "nodes": {
       "/qas/0/result/wave": {"type": "vectorstream", "period": 0.02, "length": 32},
       "/qas/1/result/wave": {"type": "vectorstream", "period": 2.0, "length": 8}
     }},
    {"id": "dev8002", "type": "KORAX8", "options": [], "profile": false, "clockoffset": 1000000000000000,
     "nodes": {
       "/qas/0/result/wave": {"type": "vectorstream", "period": 0.02, "length": 16, "resultlogger": true}
     }}
  ]
})";

const std::string kFast = "/dev8001/qas/0/result/wave";
const std::string kSlow = "/dev8001/qas/1/result/wave";
const std::string kOtherClock = "/dev8002/qas/0/result/wave";

using VectorNode = vqData<CoreVectorData>;

class QuantumAnalyzerAgainstSimServer : public SimServerModuleTest<> {
 protected:
  QuantumAnalyzerAgainstSimServer() : SimServerModuleTest(kScenario) {
    makeModule(MODULE_TYPE_QUANTUM_ANALYZER_MODULE);
  }

  // The result node of `path` in a read, or null.
  const VectorNode* resultOf(const CoreNodeTree& tree, const std::string& path) {
    const auto found = tree.find(path);
    return found == tree.end() ? nullptr : dynamic_cast<const VectorNode*>(found->second.get());
  }

  // Waits until the module has accepted `vectors` more vectors since it last reported `seen`,
  // its newest accepted timestamp, which it moves on; false when they never came. Every change
  // of that timestamp is a vector accepted, and with one subscribed path an entry begun: a
  // lower bound, since the module may accept several between two looks.
  bool accepts(std::size_t vectors, std::uint64_t& seen) {
    std::size_t changes = 0;
    return testing::eventually(
        [&] {
          const std::uint64_t before = seen;
          module_->hasNewData(seen);
          if (seen != before) ++changes;
          return changes >= vectors;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(2));
  }

  // Records until the module has accepted `vectors` vectors (of a single subscribed path), then
  // finishes; the next read takes the whole history.
  void record(std::size_t vectors) {
    std::uint64_t seen = 0;
    module_->hasNewData(seen);
    module_->execute();
    EXPECT_TRUE(accepts(vectors, seen)) << "fewer than " << vectors << " vectors came";
    module_->finish();
  }

  // What the reads of one path handed over: entries, the vectors in them, the newest vector's
  // timestamp.
  struct Recorded {
    std::size_t entries = 0;
    std::size_t vectors = 0;
    std::uint64_t newest = 0;
  };
  // Adds to `recorded` the entries of `path` that a read handed over: the finished ones, or all
  // of them when `open` (a read while finished, which hands over the last entry for good).
  void add(Recorded& recorded, const CoreNodeTree& tree, const std::string& path, bool open) {
    const VectorNode* node = resultOf(tree, path);
    if (node == nullptr) return;
    for (const auto& chunk : node->chunks()) {
      if (!open && !chunk->header->isFinished()) continue;
      ++recorded.entries;
      recorded.vectors += chunk->data.size();
      if (!chunk->data.empty()) recorded.newest = std::max(recorded.newest, chunk->data.back().timestamp);
    }
  }
};

TEST_F(QuantumAnalyzerAgainstSimServer, CorrectionAgreesWithNumpy) {
  module_->set("shifti", 0.25);
  module_->set("quantumAnalyzerModule/shiftq", -0.5);
  module_->set("rotation", 30.0);
  module_->set("scalingi", 2.0);
  module_->set("scalingq", 0.5);
  module_->subscribe(kFast);
  record(5);
  CoreNodeTree tree;
  module_->read(tree);
  const VectorNode* node = resultOf(tree, kFast);
  ASSERT_NE(node, nullptr);
  ASSERT_GE(node->chunkCount(), 3u);

  // Every vector of every entry, as "vector i re im" lines for numpy.
  const std::filesystem::path file = directory_.path() / "corrected.txt";
  std::ofstream out(file);
  out.precision(17);
  int vector = 0;
  for (const auto& chunk : node->chunks()) {
    ASSERT_EQ(chunk->data.size(), 1u);  // no correction changed while recording
    const auto values = chunk->data.front().toComplexDoubles();
    ASSERT_EQ(values.size(), 32u);
    for (std::size_t i = 0; i < values.size(); ++i) {
      out << vector << ' ' << i << ' ' << values[i].real() << ' ' << values[i].imag() << '\n';
    }
    ++vector;
  }
  out.close();
  // numpy finds each vector's k from its first element by inverting the correction, then
  // corrects the whole vector the server sent and reports the largest difference.
  const std::string output = testing::commandOutput(
      "/usr/bin/python3 -c \""
      "import numpy as np\n"
      "si, sq, rot, gi, gq = 0.25, -0.5, 30.0, 2.0, 0.5\n"
      "th = np.deg2rad(rot)\n"
      "def fwd(z):\n"
      "    z1 = z + (si + 1j * sq)\n"
      "    return gi * (z1.real * np.cos(th) - z1.imag * np.sin(th)) + "
      "1j * gq * (z1.real * np.sin(th) + z1.imag * np.cos(th))\n"
      "d = np.loadtxt('" + file.string() + "')\n"
      "err = 0.0\n"
      "for v in np.unique(d[:, 0]):\n"
      "    rows = d[d[:, 0] == v]\n"
      "    i = rows[:, 1]\n"
      "    c = rows[:, 2] + 1j * rows[:, 3]\n"
      "    x, y = c[0].real / gi, c[0].imag / gq\n"
      "    k = round(x * np.cos(th) + y * np.sin(th) - si)\n"
      "    raw = (k + i / 1024) + 1j * (i / 1024 - k)\n"
      "    err = max(err, np.max(np.abs(fwd(raw) - c)))\n"
      "print(repr(err))\n"
      "\"");
  std::istringstream result(output);
  double largestError = 1.0;
  ASSERT_TRUE(result >> largestError) << output;
  EXPECT_LT(largestError, 1e-9);
}

TEST_F(QuantumAnalyzerAgainstSimServer, ListsItsParametersWithTheirDefaults) {
  auto listed = module_->listNodes("quantumAnalyzerModule/*", 0);
  const auto save = module_->listNodes("quantumAnalyzerModule/save/*", 0);
  listed.insert(listed.end(), save.begin(), save.end());
  for (const char* name : {"historylength", "clearhistory", "shifti", "shiftq", "rotation", "scalingi", "scalingq",
                           "save/save", "save/fileformat"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::string("quantumAnalyzerModule/") + name), listed.end())
        << name;
  }
  EXPECT_EQ(module_->getInt("historylength"), 10);
  EXPECT_EQ(module_->getDouble("scalingq"), 1.0);
  EXPECT_EQ(module_->getString("save/filename"), "quantumAnalyzerModule");
}

TEST_F(QuantumAnalyzerAgainstSimServer, ReadWhileExecutingLeavesTheOpenEntry) {
  module_->subscribe(kSlow);
  module_->execute();
  // The current value is asked for once at the start, so the first entry is there at once.
  CoreNodeTree first;
  testing::eventually(
      [&] {
        module_->read(first);
        return resultOf(first, kSlow) != nullptr;
      },
      std::chrono::seconds(6), std::chrono::milliseconds(20));
  const VectorNode* open = resultOf(first, kSlow);
  ASSERT_NE(open, nullptr);
  ASSERT_GE(open->chunkCount(), 1u);
  EXPECT_FALSE(open->getLastChunkHeader()->isFinished());

  // A second read gives the open entry again, as a copy; a new vector in between (one every
  // 2 s) would start a new entry, so the pair is retried then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CoreNodeTree again;
    module_->read(again);
    const VectorNode* entry = resultOf(again, kSlow);
    ASSERT_NE(entry, nullptr);
    if (entry->chunkCount() != 1) {
      first = std::move(again);
      continue;
    }
    EXPECT_FALSE(entry->getLastChunkHeader()->isFinished());
    EXPECT_EQ(entry->chunks().back()->data.back().timestamp,
              resultOf(first, kSlow)->chunks().back()->data.back().timestamp);
    // The copy is the reader's own: it does not share the module's chunk.
    EXPECT_NE(entry->chunks().back(), resultOf(first, kSlow)->chunks().back());
    return;
  }
  FAIL() << "a new vector arrived between every pair of reads";
}

TEST_F(QuantumAnalyzerAgainstSimServer, HistoryLengthBoundsTheEntriesAndClearHistoryEmptiesThem) {
  module_->set("historylength", std::int64_t{3});
  module_->subscribe(kFast);
  record(5);
  // Clearing while finished changes nothing, and the parameter reads 0 again.
  module_->set("clearhistory", std::int64_t{1});
  EXPECT_EQ(module_->getInt("clearhistory"), 0);
  CoreNodeTree tree;
  module_->read(tree);
  ASSERT_NE(resultOf(tree, kFast), nullptr);
  EXPECT_EQ(resultOf(tree, kFast)->chunkCount(), 3u);

  // A length of 0 keeps one entry.
  module_->set("historylength", std::int64_t{0});
  record(3);
  module_->read(tree);
  ASSERT_NE(resultOf(tree, kFast), nullptr);
  EXPECT_EQ(resultOf(tree, kFast)->chunkCount(), 1u);

  // While executing, clearing empties the history; what follows starts new entries.
  module_->set("historylength", std::int64_t{1000});
  std::uint64_t seen = 0;
  module_->hasNewData(seen);
  module_->execute();
  ASSERT_TRUE(accepts(5, seen));
  // Every vector accepted up to `seen` went into the history before the clear.
  module_->set("clearhistory", std::int64_t{1});
  EXPECT_EQ(module_->getInt("clearhistory"), 0);  // applied by now
  module_->finish();
  module_->read(tree);
  // Only entries begun after the clear; none at all when no vector came before the finish.
  if (const VectorNode* node = resultOf(tree, kFast)) {
    for (const auto& chunk : node->chunks()) {
      ASSERT_FALSE(chunk->data.empty());
      EXPECT_GT(chunk->data.front().timestamp, seen) << node->chunkCount() << " entries";
    }
  }
}

TEST_F(QuantumAnalyzerAgainstSimServer, TwoDevicesWithFarApartClocksAreBothRecorded) {
  module_->subscribe(kFast);
  module_->subscribe(kOtherClock);
  std::uint64_t seen = 0;
  // Reads while recording take the finished entries, until five of each path have come.
  Recorded near;
  Recorded far;
  module_->execute();
  EXPECT_TRUE(testing::eventually(
      [&] {
        CoreNodeTree tree;
        module_->read(tree);
        add(near, tree, kFast, false);
        add(far, tree, kOtherClock, false);
        return near.entries >= 5 && far.entries >= 5;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50)))
      << near.entries << " and " << far.entries << " entries";
  module_->finish();
  EXPECT_TRUE(module_->hasNewData(seen));
  CoreNodeTree tree;
  module_->read(tree);
  // The result logger's vectors (value type 70) too.
  ASSERT_NE(resultOf(tree, kFast), nullptr);
  ASSERT_NE(resultOf(tree, kOtherClock), nullptr);
  add(near, tree, kFast, true);
  add(far, tree, kOtherClock, true);
  EXPECT_GE(near.entries, 5u);
  EXPECT_GE(far.entries, 5u);
  EXPECT_GT(far.newest, 1'000'000'000'000'000u);
  EXPECT_LT(near.newest, 1'000'000'000'000'000u);
  // An entry holds one vector per update pass: a new vector of one path appends the other
  // path's newest vector, re-corrected, to that path's open entry.
  EXPECT_GT(near.vectors, near.entries);
}

TEST_F(QuantumAnalyzerAgainstSimServer, SavesItsHistoryIntoNumberedFolders) {
  module_->subscribe(kFast);
  record(3);
  for (const std::int64_t format : {0, 4}) {
    module_->set("save/fileformat", format);
    module_->save("qa");
    testing::eventually([&] { return module_->getInt("save/save") == 0; }, std::chrono::seconds(10));
    ASSERT_EQ(module_->getInt("save/save"), 0);
  }
  // Each save a folder of its own, read back by the format's own tools.
  const std::filesystem::path mat = directory_.path() / "qa_000" / "qa_00000.mat";
  const std::filesystem::path h5 = directory_.path() / "qa_001" / "qa_00000.h5";
  ASSERT_TRUE(std::filesystem::is_regular_file(mat));
  ASSERT_TRUE(std::filesystem::is_regular_file(h5));
  EXPECT_NE(testing::commandOutput("matdump " + mat.string() + " 2>&1").find("dev8001"), std::string::npos);
  EXPECT_NE(testing::commandOutput("h5dump -n " + h5.string() + " 2>&1").find("dev8001"), std::string::npos);
  // The history stays with the module: a read takes it after the saves.
  CoreNodeTree tree;
  module_->read(tree);
  EXPECT_NE(resultOf(tree, kFast), nullptr);
}

}  // namespace
}  // namespace orvane::test
