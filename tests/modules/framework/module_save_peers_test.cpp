// Whole saves of a module in every file format, read back by independent readers: Octave's
// load and matio's matdump for MAT, h5py for HDF5, Python's csv module and xmllint for CSV,
// the SXM reader of the file tests, and the ZView text itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../files/files_test_support.hpp"
#include "module_fixture.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "saving_module.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using orvane::testing::makeNode;
using orvane::testing::run;

// Six demodulator samples on a 3 × 2 grid (x = 0 to 5) and two impedance samples.
CoreNodeTree peerResults() {
  std::vector<CoreDemodSample> demods(6);
  for (std::size_t i = 0; i < demods.size(); ++i) {
    demods[i].timestamp = 1000 + i;
    demods[i].x = static_cast<double>(i);
    demods[i].y = 0.5;
    demods[i].frequency = 1e3;
  }
  auto demod = makeNode<CoreDemodSample>("/dev8001/demods/0/sample", {demods}, true);
  auto& header = *demod->chunks().front()->header;
  header.createdTimestamp = 1;
  header.gridCols = 3;
  header.gridRows = 2;
  header.gridMode = 2;
  header.gridColDelta = 0.5;
  std::vector<CoreImpedanceSample> impedances(2);
  for (std::size_t i = 0; i < impedances.size(); ++i) {
    impedances[i].timestamp = 1000 + i;
    impedances[i].frequency = 1e3 * static_cast<double>(i + 1);
    impedances[i].realz = 100.0;
    impedances[i].imagz = -50.0;
  }
  auto impedance = makeNode<CoreImpedanceSample>("/dev8001/imps/0/sample", {impedances}, true);
  impedance->chunks().front()->header->createdTimestamp = 1;
  CoreNodeTree tree;
  tree["/dev8001/demods/0/sample"] = demod;
  tree["/dev8001/imps/0/sample"] = impedance;
  return tree;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class SavePeers : public ModuleTest {
 protected:
  // Saves the results in `format` and returns the numbered folder of the save.
  fs::path saveAs(std::int64_t format) {
    auto module = std::make_shared<SavingModule>(carrier, *session, directory.path().string());
    module->start();
    module->setResults(peerResults());
    module->set("/savingModule/save/fileformat", format);
    module->set("/savingModule/save/save", std::int64_t{1});
    module->waitUntilSaved();
    module->stop();
    return directory.path() / "savingModule_000";
  }

  // The ZView writer keeps its template in the user's settings folder.
  ScopedEnvironment config{"XDG_CONFIG_HOME", (directory.path() / "config").string()};
};

TEST_F(SavePeers, MatFileLoadsInOctaveAndMatio) {
  const fs::path file = saveAs(0) / "savingModule_00000.mat";
  ASSERT_TRUE(fs::is_regular_file(file));
  const auto octave = run("octave-cli --no-gui --norc --quiet --eval \"s = load(" + quoted(file) +
                          "); d = s.dev8001.demods.sample; z = s.dev8001.imps.sample; "
                          "if iscell(d), d = d{end}; z = z{end}; end; "
                          "assert(isequal(sort(d.x(:))', 0:5)); assert(isequal(sort(z.frequency(:))', [1000 2000])); "
                          "printf('load ok\\n')\" 2>&1");
  EXPECT_EQ(octave.status, 0) << octave.output;
  EXPECT_THAT(octave.output, ::testing::HasSubstr("load ok"));
  const auto matdump = run("matdump -v " + quoted(file) + " 2>&1");
  EXPECT_EQ(matdump.status, 0) << matdump.output;
  EXPECT_THAT(matdump.output, ::testing::HasSubstr("dev8001"));
}

TEST_F(SavePeers, Hdf5FileReadsInH5py) {
  const fs::path file = saveAs(4) / "savingModule_00000.h5";
  ASSERT_TRUE(fs::is_regular_file(file));
  const auto h5py = run("/usr/bin/python3 -c \"import h5py, sys\n"
                        "f = h5py.File(sys.argv[1], 'r')\n"
                        "found = []\n"
                        "f.visititems(lambda n, o: found.append(o[()].ravel().tolist()) if n.endswith('demods/0/sample/x') else None)\n"
                        "print(found)\" " +
                        quoted(file) + " 2>&1");
  EXPECT_EQ(h5py.status, 0) << h5py.output;
  EXPECT_THAT(h5py.output, ::testing::HasSubstr("[[0.0, 1.0, 2.0, 3.0, 4.0, 5.0]]"));
}

TEST_F(SavePeers, CsvFilesReadInPythonAndTheStructureInXmllint) {
  const fs::path folder = saveAs(1);
  const auto csv = run("/usr/bin/python3 " ORVANE_CSV_READER " " + quoted(folder) + " ';' 2>&1");
  EXPECT_EQ(csv.status, 0) << csv.output;
  EXPECT_THAT(csv.output, ::testing::HasSubstr("dev8001_demods_0_sample_00000.csv"));
  EXPECT_THAT(csv.output, ::testing::HasSubstr("dev8001_imps_0_sample_00000.csv"));
  const auto lint = run("xmllint --noout " + quoted(folder / "structure.xml") + " 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
}

TEST_F(SavePeers, ZViewFileHoldsTheImpedancePoints) {
  const fs::path file = saveAs(2) / "dev8001_imps_0_sample_00000.txt";
  ASSERT_TRUE(fs::is_regular_file(file)) << ::testing::PrintToString(orvane::testing::fileNames(file.parent_path()));
  const auto lines = orvane::testing::linesOf(orvane::testing::readFile(file));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "ZPLOT2 ASCII\r");
  EXPECT_THAT(lines[lines.size() - 2], ::testing::StartsWith("1.000000e+03\t"));
  EXPECT_THAT(lines[lines.size() - 2], ::testing::HasSubstr("\t1.000000e+02\t-5.000000e+01\t"));
  EXPECT_THAT(lines.back(), ::testing::StartsWith("2.000000e+03\t"));
}

TEST_F(SavePeers, SxmFileReadsWithItsDeclaredLayout) {
  const fs::path folder = saveAs(3);
  fs::path file;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".sxm" && entry.path().filename().string().starts_with("dev8001_demods")) {
      file = entry.path();
    }
  }
  ASSERT_FALSE(file.empty()) << ::testing::PrintToString(orvane::testing::fileNames(folder));
  const auto sxm = run("/usr/bin/python3 " ORVANE_SXM_READER " " + quoted(file) + " 2>&1");
  EXPECT_EQ(sxm.status, 0) << sxm.output;
  EXPECT_THAT(sxm.output, ::testing::HasSubstr("[0.0, 1.0, 2.0]"));
}

// Mode 1 saves only the chunks selected for copying; mode 0 every chunk. Octave counts them.
TEST_F(SavePeers, SelectedChunkSaveKeepsOnlyTheSelectedChunks) {
  auto module = std::make_shared<SavingModule>(carrier, *session, directory.path().string());
  module->start();
  std::vector<std::vector<CoreDemodSample>> chunks(3, std::vector<CoreDemodSample>(2));
  auto node = makeNode<CoreDemodSample>("/dev8001/demods/0/sample", chunks, true);
  std::uint64_t created = 1;
  for (auto& chunk : node->chunks()) chunk->header->createdTimestamp = created++;
  node->chunks().front()->header->status |= ChunkHeader::kStatusSelected;
  node->chunks().back()->header->status |= ChunkHeader::kStatusSelected;
  CoreNodeTree tree;
  tree["/dev8001/demods/0/sample"] = node;
  LazyDeviceType deviceType{DeviceType()};
  for (std::int32_t mode : {SAVE_MODE_PLAIN_SELECTED, SAVE_MODE_PLAIN}) {
    SaveRequest request;
    request.mode = mode;
    module->saveNodes(tree, mode == SAVE_MODE_PLAIN ? "all" : "selected", request, deviceType);
  }
  // Written by now whether or not the save thread had started: the module's end writes the rest.
  // Stopped here first, so that the end is not left to whichever thread lets go of the module
  // last (its own loop holds it for a moment on every pass).
  module->stop();
  module.reset();
  for (const auto& [name, count] : {std::pair{"selected", 2}, std::pair{"all", 3}}) {
    const fs::path file = directory.path() / (std::string(name) + "_000") / (std::string(name) + "_00000.mat");
    ASSERT_TRUE(fs::is_regular_file(file)) << name;
    const auto octave = run("octave-cli --no-gui --norc --quiet --eval \"s = load(" + quoted(file) +
                            "); printf('chunks %d\\n', numel(s.dev8001.demods.sample))\" 2>&1");
    EXPECT_EQ(octave.status, 0) << octave.output;
    EXPECT_THAT(octave.output, ::testing::HasSubstr("chunks " + std::to_string(count))) << name;
  }
}

}  // namespace
}  // namespace orvane::test
