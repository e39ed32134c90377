#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "files/zview_interface.hpp"
#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using testing::fileNames;
using testing::linesOf;
using testing::makeNode;
using testing::readFile;

CoreImpedanceSample impedance(std::uint64_t timestamp, double frequency) {
  CoreImpedanceSample s;
  s.timestamp = timestamp;
  s.realz = 100.0;
  s.imagz = -50.0;
  s.frequency = frequency;
  s.phase = 0.0;
  s.flags = 3;
  s.param0 = 1.0;
  s.param1 = 2.0;
  s.drive = 0.1;
  s.bias = 0.0;
  return s;
}

// Every test writes its template below its own configuration folder.
class ZViewTest : public ::testing::Test {
 protected:
  std::filesystem::path templatePath() const {
    return temp.path() / "config" / "Orvane" / "Arvenic" / "WebServer" / "savefile_template.txt";
  }
  std::filesystem::path out(const std::string& file) const { return temp.path() / "out" / "imp_000" / file; }

  TempDirectory temp;
  ScopedEnvironment config{"XDG_CONFIG_HOME", (temp.path() / "config").string()};
};

TEST_F(ZViewTest, DefaultTemplateIsCreatedOnFirstUse) {
  EXPECT_EQ(zviewDefaultTemplate().size(), 1000u);
  testing::LogCapture log;
  ZViewFile file("/dev/imps/0/sample", (temp.path() / "out").string(), "imp");
  EXPECT_TRUE(log.contains(logging::status, "Creating default save template in " + templatePath().string()));
  const std::string text = readFile(templatePath());
  EXPECT_EQ(text, zviewDefaultTemplate());
  const auto lines = linesOf(text);
  ASSERT_EQ(lines.size(), 25u);
  for (const std::string& line : lines) EXPECT_THAT(line, ::testing::EndsWith("\r"));
  for (std::size_t i = 1; i < 22; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i][30], ' ');
    EXPECT_EQ(lines[i][29], ' ');
  }
  EXPECT_EQ(file.saveTemplate.line, lines[24] + "\n");
}

TEST_F(ZViewTest, ImpedanceNodeGivesHeaderAndPointLines) {
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreNodeTree tree;
  auto node = makeNode<CoreImpedanceSample>("/dev/imps/0/sample",
                                            {{impedance(0, 1000.0), impedance(100, 2000.0)}, {impedance(300, 3000.0)}});
  node->setTimeBase(0.01);
  node->chunks().front()->header->systemTime = 1700000000000000;
  tree["/dev/imps/0/sample"] = node;
  tree["/dev/demods/0/sample"] = makeNode<CoreDemodSample>("/dev/demods/0/sample", {{{}, {}}, {{}}, {{}}, {{}}});
  EXPECT_EQ(zview.write(tree), 4u);
  EXPECT_THAT(fileNames(temp.path() / "out" / "imp_000"), ::testing::ElementsAre("dev_imps_0_sample_00000.txt"));

  const auto lines = linesOf(readFile(out("dev_imps_0_sample_00000.txt")));
  ASSERT_EQ(lines.size(), 24u + 3u);
  EXPECT_EQ(lines[0], "ZPLOT2 ASCII\r");
  EXPECT_EQ(lines[21], "  Data Points:                0\r");
  EXPECT_EQ(lines[23], "End Comments\r");
  // A first timestamp of 0 is a real one: the times count from it.
  EXPECT_EQ(lines[24], "1.000000e+03\t1.000000e-01\t0.000000e+00\t0.000000e+00\t1.000000e+02\t-5.000000e+01"
            "\t0.0000E+00\t0\t0\r");
  EXPECT_EQ(lines[25], "2.000000e+03\t1.000000e-01\t0.000000e+00\t1.000000e+00\t1.000000e+02\t-5.000000e+01"
            "\t0.0000E+00\t0\t0\r");
  EXPECT_THAT(lines[26], ::testing::StartsWith("3.000000e+03\t1.000000e-01\t0.000000e+00\t3.000000e+00\t"));
  EXPECT_EQ(zview.bytesWritten(), readFile(out("dev_imps_0_sample_00000.txt")).size());
}

TEST_F(ZViewTest, EditedTemplateTakesEffectAtTheNextFileObject) {
  { ZViewFile first("/x", temp.path().string(), "imp"); }
  std::ofstream(templatePath(), std::ios::trunc)
      << "H ${month_str} ${grid_mode} ${unknown} ${numpoints}\n"
         "${counter}|${time_sec}|${absz}|${flags}|${timestamp}|${counter}|${nothing}\n";
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreNodeTree tree;
  auto node = makeNode<CoreImpedanceSample>("/dev/imp", {{impedance(5, 1.0), impedance(7, 1.0)}});
  node->setTimeBase(0.5);
  tree["/dev/imp"] = node;
  zview.write(tree);
  EXPECT_EQ(readFile(out("dev_imp_00000.txt")),
            "H Jan off ${unknown} 0\n"
            "0|0.000000e+00|1.118034e+02|3|5|0|${nothing}\n"
            "1|1.000000e+00|1.118034e+02|3|7|1|${nothing}\n");
}

TEST_F(ZViewTest, APlaceholderIsFilledWhereverItStandsInsideOtherBraces) {
  { ZViewFile first("/x", temp.path().string(), "imp"); }
  std::ofstream(templatePath(), std::ios::trunc) << "H ${${grid_mode}} ${x${numpoints}}\n"
                                   "${${counter}}|${x${flags}|${counter}}|${${nothing}}\n";
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreNodeTree tree;
  tree["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {{impedance(5, 1.0)}});
  zview.write(tree);
  EXPECT_EQ(readFile(out("dev_imp_00000.txt")), "H ${off} ${x0}\n${0}|${x3|0}|${${nothing}}\n");
}

TEST_F(ZViewTest, SweeperWavesGiveOneHeaderBlockEach) {
  std::filesystem::create_directories(templatePath().parent_path());
  std::ofstream(templatePath()) << "N ${numpoints}\n${counter} ${frequency} ${realz} ${time_sec} ${flags}\n";
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreSweeperWave wave;
  wave.sampleCount = 2;
  wave.signals["frequency"] = {1000.5, 2000.25};
  wave.signals["realz"] = {1.0};  // shorter than the sweep
  wave.integerSignals["nexttimestamp"] = {100, 300};
  CoreNodeTree tree;
  auto node = makeNode<CoreSweeperWave>("/dev/sweep", {{wave, wave}});
  node->setTimeBase(0.001);
  tree["/dev/sweep"] = node;
  zview.write(tree);
  EXPECT_EQ(readFile(out("dev_sweep_00000.txt")),
            "N 2\n0 1.000500000000e+03 1.000000e+00 0.000000e+00 0\n1 2.000250000000e+03 nan 2.000000e-01 0\n"
            "N 2\n0 1.000500000000e+03 1.000000e+00 0.000000e+00 0\n1 2.000250000000e+03 nan 2.000000e-01 0\n");
  // Missing signals are read as absent, never added to the saved node.
  EXPECT_EQ(node->chunks().front()->data.front().integerSignals.count("flags"), 0u);
}

TEST_F(ZViewTest, SweeperWaveWithTheDefaultTemplate) {
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreSweeperWave wave;
  wave.sampleCount = 2;
  wave.signals["frequency"] = {1000.5, 2000.25};
  wave.signals["realz"] = {10.0, 20.0};
  wave.signals["imagz"] = {-1.0, -2.0};
  wave.signals["drive"] = {0.5, 0.5};
  wave.signals["bias"] = {0.0, 0.0};
  wave.integerSignals["nexttimestamp"] = {1000, 3000};
  CoreNodeTree tree;
  auto node = makeNode<CoreSweeperWave>("/dev/sweep", {{wave}});
  node->setTimeBase(0.001);
  tree["/dev/sweep"] = node;
  zview.write(tree);
  const auto lines = linesOf(readFile(out("dev_sweep_00000.txt")));
  ASSERT_EQ(lines.size(), 24u + 2u);
  EXPECT_EQ(lines[21], "  Data Points:                2\r");
  EXPECT_EQ(lines[24], "1.000500000000e+03\t5.000000e-01\t0.000000e+00\t0.000000e+00\t1.000000e+01\t-1.000000e+00"
            "\t0.0000E+00\t0\t0\r");
  EXPECT_EQ(lines[25], "2.000250000000e+03\t5.000000e-01\t0.000000e+00\t2.000000e+00\t2.000000e+01\t-2.000000e+00"
            "\t0.0000E+00\t0\t0\r");
}

TEST_F(ZViewTest, ImpedanceFileSplitsPastItsSizeLimit) {
  std::filesystem::create_directories(templatePath().parent_path());
  std::ofstream(templatePath()) << "H\n${counter} ${time_sec}\n";
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreNodeTree tree;
  auto node = makeNode<CoreImpedanceSample>("/dev/imp", {{impedance(0, 1), impedance(1, 1), impedance(2, 1)}});
  node->setTimeBase(1.0);
  tree["/dev/imp"] = node;
  zview.files["/dev/imp"] = std::make_shared<ZViewFile>("/dev/imp", (temp.path() / "out").string(), "imp");
  zview.files["/dev/imp"]->maxBytes = 20;
  zview.write(tree);
  EXPECT_EQ(readFile(out("dev_imp_00000.txt")), "H\n0 0.000000e+00\n1 1.000000e+00\n");
  EXPECT_EQ(readFile(out("dev_imp_00001.txt")), "H\n0 2.000000e+00\n");
}

TEST_F(ZViewTest, OnlyOtherNodesOrEmptyChunksWriteNoFile) {
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  EXPECT_EQ(zview.write(CoreNodeTree{}), 0u);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "out"));
  CoreNodeTree tree;
  tree["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {{}, {}});
  EXPECT_EQ(zview.write(tree), 2u);
  EXPECT_TRUE(fileNames(temp.path() / "out" / "imp_000").empty());
}

TEST_F(ZViewTest, TemplateThatCannotBeCreatedFailsTheSave) {
  // The template's folder is a regular file.
  std::filesystem::create_directories(templatePath().parent_path().parent_path());
  std::ofstream(templatePath().parent_path()) << "x";
  ZViewInterface zview((temp.path() / "out").string(), "imp", 0, true);
  CoreNodeTree tree;
  tree["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {{impedance(1, 1)}});
  EXPECT_THAT(testing::thrownMessage<VQException>([&] { zview.write(tree); }),
              ::testing::StartsWith("Could not create default save template " + templatePath().string()));
  EXPECT_TRUE(zview.files.empty());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "out"));
}

}  // namespace
}  // namespace orvane
