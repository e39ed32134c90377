#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "files/sxm_interface.hpp"
#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/file_size_limit.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using testing::fileNames;
using testing::linesOf;
using testing::makeNode;
using testing::readFile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CoreDemodSample demod(int i) {
  CoreDemodSample s;
  s.timestamp = static_cast<std::uint64_t>(i);
  s.x = 1.0 + i;
  s.y = 0.5 * i;
  s.frequency = 1000.0 + i;
  s.phase = 0.25;
  s.auxin0 = 1.0;
  s.auxin1 = -i;
  return s;
}

std::vector<CoreDemodSample> demods(int n) {
  std::vector<CoreDemodSample> samples;
  for (int i = 0; i < n; ++i) samples.push_back(demod(i));
  return samples;
}

// The eight channel values of a demodulator sample, in data-info order.
std::vector<double> demodValues(const CoreDemodSample& s) {
  return {s.auxin0, s.auxin1, s.frequency, s.phase, std::atan2(s.y, s.x), std::hypot(s.x, s.y), s.x, s.y};
}

template <class T>
void setGrid(vqData<T>& node, std::uint32_t cols, std::uint32_t rows, std::uint32_t direction = 0) {
  for (auto& chunk : node.chunks()) {
    chunk->header->gridCols = cols;
    chunk->header->gridRows = rows;
    chunk->header->gridDirection = direction;
    chunk->header->gridColDelta = 0.125;
    chunk->header->gridMode = 2;
  }
}

// The expected image value of a channel, or NaN.
using Image = std::vector<std::vector<double>>;

class SxmTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return temp.path() / "grid_003"; }

  // Writes one demodulator node of `chunks` with a `cols` × `rows` grid.
  std::uint64_t writeDemods(std::vector<std::vector<CoreDemodSample>> chunks, std::uint32_t cols, std::uint32_t rows,
                            std::uint32_t direction = 0, std::uint64_t firstFileNumber = 0,
                            const std::string& path = "/dev8/demods/2/sample") {
    auto node = makeNode<CoreDemodSample>(path, std::move(chunks));
    setGrid(*node, cols, rows, direction);
    CoreNodeTree tree;
    tree[path] = node;
    SxmInterface sxm(temp.path().string(), "grid", 3, firstFileNumber);
    return sxm.write(tree);
  }

  // The file as the Python reader sees it.
  nlohmann::json read(const std::filesystem::path& file) const {
    const auto result = testing::run("/usr/bin/python3 " ORVANE_SXM_READER " '" + file.string() + "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.status == 0 ? nlohmann::json::parse(result.output) : nlohmann::json{};
  }

  // Compares an image of the reader with `expected` (NaN for a point without value).
  static void expectImage(const nlohmann::json& image, const Image& expected) {
    ASSERT_EQ(image.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
      ASSERT_EQ(image[r].size(), expected[r].size());
      for (std::size_t c = 0; c < expected[r].size(); ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
        if (std::isnan(expected[r][c])) {
          EXPECT_TRUE(image[r][c].is_null());
        } else {
          EXPECT_EQ(image[r][c].get<double>(), static_cast<double>(static_cast<float>(expected[r][c])));
        }
      }
    }
  }

  TempDirectory temp;
};

TEST(SxmTemplate, HeaderTemplateHasSixtyLinesAndTheDataInfoLine) {
  const std::string_view text = sxmHeaderTemplate();
  EXPECT_EQ(text.size(), 933u);
  const auto lines = linesOf(std::string(text));
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines[0], ":NANONIS_VERSION:");
  EXPECT_EQ(lines[3], "FLOAT  MSBFIRST");
  EXPECT_EQ(lines[29], "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const");
  EXPECT_EQ(lines[58], ":SCANIT_END:");
  const SaveTemplate parsed = parseSaveTemplate(text);
  EXPECT_EQ(parsed.line, "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n");
  EXPECT_EQ(parsed.header.size() + parsed.line.size(), 933u);
}

TEST_F(SxmTest, DemodulatorGridGivesHeaderMarkerAndSixteenBigEndianImages) {
  EXPECT_EQ(writeDemods({demods(12)}, 4, 3), 1u);
  EXPECT_THAT(fileNames(folder()), ::testing::ElementsAre("dev8_demods_2_sample_00000.sxm"));
  const auto file = folder() / "dev8_demods_2_sample_00000.sxm";
  const std::string bytes = readFile(file);
  const auto end = bytes.find(":SCANIT_END:\n");
  ASSERT_NE(end, std::string::npos);
  const std::size_t dataStart = end + 13 + 2;
  EXPECT_EQ(bytes.substr(end + 13, 2), "\x1A\x04");
  ASSERT_EQ(bytes.size() - dataStart, 16u * 12u * 4u);
  // Channel 0 is auxin0, 1.0 everywhere.
  EXPECT_EQ(bytes.substr(dataStart, 4), std::string("\x3F\x80\x00\x00", 4));

  const auto lines = linesOf(bytes.substr(0, end + 13));
  const auto after = [&](const std::string& key) {
    const auto at = std::find(lines.begin(), lines.end(), key);
    return at == lines.end() || at + 1 == lines.end() ? std::string("<missing>") : *(at + 1);
  };
  EXPECT_EQ(after(":SCAN_PIXELS:"), "4\t3");
  EXPECT_EQ(after(":SCAN_FILE:"), file.string());
  EXPECT_EQ(after("Name\ton\tSetpoint\tP-gain\tI-gain\tT-const"), "-\t0\t0.0E+00\t0.0E+00\t0.0E+00\t0.0E+00");
  EXPECT_EQ(after(":Grid>Mode:"), "linear");
  EXPECT_EQ(after(":Grid>Operation:"), "replace");
  EXPECT_EQ(after(":Grid>Columns:"), "4");
  EXPECT_EQ(after(":Grid>Rows:"), "3");
  EXPECT_EQ(after(":Grid>Scan direction:"), "forward");
  EXPECT_EQ(after(":Grid>Delta:"), "1.250000E-01");
  EXPECT_EQ(after(":Grid>Delay:"), "0.000000E+00");
  EXPECT_EQ(after(":FFT>Nenbw:"), "0.000000E+00");
  EXPECT_THAT(after(":REC_DATE:"), ::testing::MatchesRegex("[0-9][0-9]\\.[0-9][0-9]\\.[0-9]+"));
  EXPECT_THAT(after(":REC_TIME:"), ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("${") != std::string::npos; }), 0);
  const auto info = std::find(lines.begin(), lines.end(), ":DATA_INFO:");
  ASSERT_LT(info + 11, lines.end());
  EXPECT_EQ(*(info + 2), "2\tauxin0\tV\tboth\t0.0E+0\t0.0E+0");
  EXPECT_EQ(*(info + 6), "2\tphi\tdeg\tboth\t0.0E+0\t0.0E+0");
  EXPECT_EQ(*(info + 9), "2\ty\t-\tboth\t0.0E+0\t0.0E+0");
  EXPECT_EQ(*(info + 10), "");
  EXPECT_EQ(*(info + 11), ":SCANIT_END:");

  const nlohmann::json sxm = read(file);
  ASSERT_EQ(sxm["channels"].size(), 8u);
  EXPECT_EQ(sxm["rows"], 3);
  const auto samples = demods(12);
  for (std::size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(sxm["channels"][k]["name"].get<std::string>());
    Image forward(3, std::vector<double>(4));
    Image backward(3, std::vector<double>(4));
    for (int i = 0; i < 12; ++i) {
      forward[i / 4][i % 4] = demodValues(samples[i])[k];
      backward[i / 4][3 - i % 4] = demodValues(samples[i])[k];
    }
    expectImage(sxm["channels"][k]["images"][0], forward);
    expectImage(sxm["channels"][k]["images"][1], backward);
  }
}

TEST_F(SxmTest, BidirectionalGridAlternatesRowsAndPadsTheMissingBackwardRow) {
  writeDemods({demods(12)}, 4, 3, 2);
  const auto file = folder() / "dev8_demods_2_sample_00000.sxm";
  const nlohmann::json sxm = read(file);
  EXPECT_EQ(sxm["fields"]["Grid>Rows"][0], "2");
  EXPECT_EQ(sxm["fields"]["Grid>Scan direction"][0], "bidirectional");
  EXPECT_EQ(sxm["rows"], 2);
  const auto samples = demods(12);
  const std::size_t x = 6;
  Image forward(2, std::vector<double>(4));
  Image backward(2, std::vector<double>(4, kNaN));
  for (int i = 0; i < 12; ++i) {
    const int row = i / 4;
    (row % 2 == 0 ? forward : backward)[row / 2][i % 4] = demodValues(samples[i])[x];
  }
  expectImage(sxm["channels"][x]["images"][0], forward);
  expectImage(sxm["channels"][x]["images"][1], backward);
}

// Images larger than the output buffer hold the same values in the same order as small ones.
TEST_F(SxmTest, ImagesLargerThanTheOutputBufferKeepTheirOrder) {
  constexpr int kCols = 150;
  constexpr int kRows = 121;
  writeDemods({demods(kCols * kRows - 7)}, kCols, kRows);
  const nlohmann::json sxm = read(folder() / "dev8_demods_2_sample_00000.sxm");
  const auto samples = demods(kCols * kRows - 7);
  for (const std::size_t channel : {std::size_t{0}, std::size_t{4}, std::size_t{7}}) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    Image forward(kRows, std::vector<double>(kCols, kNaN));
    Image backward(kRows, std::vector<double>(kCols, kNaN));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double value = demodValues(samples[i])[channel];
      forward[i / kCols][i % kCols] = value;
      backward[i / kCols][kCols - 1 - i % kCols] = value;
    }
    expectImage(sxm["channels"][channel]["images"][0], forward);
    expectImage(sxm["channels"][channel]["images"][1], backward);
  }
}

TEST_F(SxmTest, ShortChunkIsPaddedAndSurplusValuesAreDroppedWithAnError) {
  struct Case {
    const char* name;
    int samples;
    std::size_t errors;
  };
  for (const Case c : {Case{"short", 10, 0}, Case{"surplus", 26, 1}}) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    writeDemods({demods(c.samples)}, 4, 3, 0, 0, std::string("/dev8/demods/0/") + c.name);
    const auto file = folder() / (std::string("dev8_demods_0_") + c.name + "_00000.sxm");
    EXPECT_EQ(log.count(logging::error, "values beyond the grid of 4 x 3 dropped."), c.errors);
    if (c.errors != 0) {
      EXPECT_TRUE(log.contains(logging::error, "SXM file " + file.string() + ": 14 values"));
    }
    const nlohmann::json sxm = read(file);
    Image forward(3, std::vector<double>(4, kNaN));
    Image backward(3, std::vector<double>(4, kNaN));
    for (int i = 0; i < std::min(c.samples, 12); ++i) {
      forward[i / 4][i % 4] = demod(i).x;
      backward[i / 4][3 - i % 4] = demod(i).x;
    }
    expectImage(sxm["channels"][6]["images"][0], forward);
    expectImage(sxm["channels"][6]["images"][1], backward);
  }
}

// A header asking for a grid of 65536 x 65536 (16 GiB per image) gets images bounded by the
// samples present, and the error names the header's size; a modest grid keeps its size.
TEST_F(SxmTest, AHugeGridIsBoundedByTheSamplesPresent) {
  testing::LogCapture log;
  writeDemods({demods(10)}, 65536, 65536, 0, 0, "/dev8/demods/0/huge");
  EXPECT_TRUE(log.contains(logging::error, "the chunk header's grid of 65536 x 65536 is far larger than the 10 "
                                           "point(s) present; the images are written as 10 x 1."));
  const nlohmann::json sxm = read(folder() / "dev8_demods_0_huge_00000.sxm");
  Image forward(1, std::vector<double>(10));
  for (int i = 0; i < 10; ++i) forward[0][i] = demod(i).x;
  expectImage(sxm["channels"][6]["images"][0], forward);

  writeDemods({demods(10)}, 64, 64, 0, 0, "/dev8/demods/0/kept");
  EXPECT_EQ(read(folder() / "dev8_demods_0_kept_00000.sxm")["channels"][6]["images"][0].size(), 64u);
}

TEST_F(SxmTest, ChunksGoToNumberedFilesFromTheFirstFileNumber) {
  auto twoChunks = makeNode<CoreDemodSample>("/dev8/demods/0/sample", {demods(12), demods(12), {}});
  setGrid(*twoChunks, 4, 3);
  auto noGrid = makeNode<CoreDemodSample>("/dev8/demods/1/sample", {demods(12)});
  setGrid(*noGrid, 0, 3);
  CoreNodeTree tree;
  tree["/dev8/demods/0/sample"] = twoChunks;
  tree["/dev8/demods/1/sample"] = noGrid;
  tree["/dev8/sweep"] = makeNode<CoreSweeperWave>("/dev8/sweep", {{{}}, {{}}, {{}}, {{}}});
  SxmInterface sxm(temp.path().string(), "grid", 3, 7);
  EXPECT_EQ(sxm.write(tree), 4u);
  EXPECT_THAT(fileNames(folder()),
              ::testing::ElementsAre("dev8_demods_0_sample_00007.sxm", "dev8_demods_0_sample_00008.sxm"));
  EXPECT_EQ(sxm.files.size(), 3u);
  EXPECT_GT(sxm.files["/dev8/demods/0/sample"]->totalBytes(), 2u * 768u);
  EXPECT_FALSE(sxm.files["/dev8/demods/0/sample"]->stream.isOpen());

  tree.erase("/dev8/sweep");
  sxm.firstFileNumber = 9;
  EXPECT_EQ(sxm.write(tree), 3u);
  EXPECT_EQ(fileNames(folder()).size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(folder() / "dev8_demods_0_sample_00010.sxm"));

  SxmInterface sweeps(temp.path().string(), "sweeps", 0, 0);
  CoreNodeTree onlySweeps;
  onlySweeps["/dev8/sweep"] = makeNode<CoreSweeperWave>("/dev8/sweep", {{{}}});
  EXPECT_EQ(sweeps.write(onlySweeps), 1u);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "sweeps_000"));
  EXPECT_EQ(SxmInterface(temp.path().string(), "none", 0, 0).write({}), 0u);
}

TEST_F(SxmTest, EachNodeTypeGivesItsChannels) {
  CoreImpedanceSample impedance;
  impedance.realz = 3.0;
  impedance.imagz = 4.0;
  impedance.bias = 0.5;
  CoreScopeWave wave;
  wave.sampleformat = 2;
  wave.floatSamples = {1.5f, 2.5f, 3.5f};
  CoreScopeWave secondWave = wave;
  secondWave.floatSamples = {4.5f, 5.5f, 6.5f};
  auto impedances = makeNode<CoreImpedanceSample>("/dev/imps/1/sample", {{impedance, impedance}});
  auto doubles = makeNode<CoreDouble>("/dev/pids/x/value.x", {{CoreDouble(1, 2.0), CoreDouble(2, 3.0)}});
  auto scope = makeNode<CoreScopeWave>("/dev/scopes/0/wave", {{wave, secondWave}});
  setGrid(*impedances, 2, 1);
  setGrid(*doubles, 1, 2);
  setGrid(*scope, 3, 2);
  CoreNodeTree tree;
  tree["/dev/imps/1/sample"] = impedances;
  tree["/dev/pids/x/value.x"] = doubles;
  tree["/dev/scopes/0/wave"] = scope;
  SxmInterface(temp.path().string(), "grid", 3, 0).write(tree);
  EXPECT_EQ(fileNames(folder()).size(), 3u);

  struct Case {
    const char* file;
    std::int64_t index;
    std::vector<std::string> names;
    Image forward;  // of the last channel
  };
  const Case cases[] = {
      {"dev_imps_1_sample_00000.sxm", 1,
       {"freq", "phase", "real", "image", "abs", "phi", "param0", "param1", "drive", "bias"},
       {{0.5, 0.5}}},
      {"dev_pids_x_value_x_00000.sxm", 0, {"val"}, {{2.0}, {3.0}}},
      {"dev_scopes_0_wave_00000.sxm", 0, {"val"}, {{1.5, 2.5, 3.5}, {4.5, 5.5, 6.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const nlohmann::json sxm = read(folder() / c.file);
    ASSERT_EQ(sxm["channels"].size(), c.names.size());
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      EXPECT_EQ(sxm["channels"][k]["name"], c.names[k]);
      EXPECT_EQ(sxm["channels"][k]["index"], c.index);
    }
    expectImage(sxm["channels"].back()["images"][0], c.forward);
  }
  const nlohmann::json imp = read(folder() / cases[0].file);
  expectImage(imp["channels"][4]["images"][0], {{5.0, 5.0}});
  EXPECT_EQ(imp["channels"][4]["unit"], "ohm");
}

// Scope samples fill the grid one after another whatever the waves' lengths: waves end inside
// rows, an empty wave and one held in place count as their samples, and the grid's rest is NaN.
TEST_F(SxmTest, ScopeWavesFillRowsAcrossWaveBounds) {
  const std::vector<float> inPlace = {7.5f, 8.5f};
  auto wave = [](std::initializer_list<float> samples) {
    CoreScopeWave w;
    w.sampleformat = 2;
    w.floatSamples = samples;
    return w;
  };
  CoreScopeWave referenced = wave({});
  referenced.floatSamplesRef = inPlace.data();
  referenced.samplesRefCount = inPlace.size();
  const std::vector<CoreScopeWave> waves = {wave({1.5f, 2.5f, 3.5f}), wave({}), referenced, wave({4.5f}),
                                            wave({5.5f, 6.5f})};
  // The points in sample order: 1.5 2.5 3.5 7.5 8.5 4.5 5.5 6.5.
  struct Case {
    const char* name;
    std::uint32_t cols;
    std::uint32_t rows;
    std::uint32_t direction;
    Image forward;
    Image backward;
  };
  const Case cases[] = {
      {"forward", 3, 3, 0,
       {{1.5, 2.5, 3.5}, {7.5, 8.5, 4.5}, {5.5, 6.5, kNaN}},
       {{3.5, 2.5, 1.5}, {4.5, 8.5, 7.5}, {kNaN, 6.5, 5.5}}},
      {"bidirectional", 2, 5, 2,
       {{1.5, 2.5}, {8.5, 4.5}, {kNaN, kNaN}},
       {{3.5, 7.5}, {5.5, 6.5}, {kNaN, kNaN}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/dev/scopes/0/") + c.name;
    auto scope = makeNode<CoreScopeWave>(path, {waves});
    setGrid(*scope, c.cols, c.rows, c.direction);
    CoreNodeTree tree;
    tree[path] = scope;
    SxmInterface(temp.path().string(), "grid", 3, 0).write(tree);
    const nlohmann::json sxm = read(folder() / (std::string("dev_scopes_0_") + c.name + "_00000.sxm"));
    expectImage(sxm["channels"][0]["images"][0], c.forward);
    expectImage(sxm["channels"][0]["images"][1], c.backward);
  }
}

TEST_F(SxmTest, ChannelIndexComesFromTheFourthPathElement) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"/dev8/demods/2/sample", 2},
      {"/dev8/demods/17/sample/x", 17},
      {"/dev8/demods/x2/sample", 0},
      {"/dev8/demods//sample", 0},
      {"/dev8/demods/-1/sample", 0},
      {"/dev8/demods/99999999999999999999/sample", 0},
      {"/dev8/demods/3", 0},
  };
  for (const auto& [key, index] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(detail::SxmFile(key, temp.path().string(), "grid").channelIndex, index);
  }
}

TEST_F(SxmTest, APlaceholderIsFilledWhereverItStandsInsideOtherBraces) {
  ChunkHeader header{};
  header.gridCols = 3;
  header.gridMode = 2;
  detail::SxmFile sxm("dev8_demods_2_sample", temp.path().string(), "grid");
  sxm.saveTemplate = {"${${grid_mode}} ${x${grid_columns}|${data_info}\n", "${${name}}|${x${unit}|${${nothing}}\n"};
  sxm.openFile(true);
  const std::filesystem::path file = sxm.makeFilePath("");
  sxm.writeHeader(header, 1, {{"R", "V"}});
  sxm.closeFile();
  EXPECT_EQ(readFile(file), "${linear} ${x3|${R}|${xV|${${nothing}}\n\n\x1A\x04");
}

// Gwyddion's reader refuses a file whose data size does not match its header.
TEST_F(SxmTest, GwyddionReadsTheFiles) {
  if (testing::run("command -v gwyddion-thumbnailer >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "gwyddion-thumbnailer is not installed";
  }
  writeDemods({demods(12)}, 4, 3, 0, 0, "/dev/demods/0/plain");
  writeDemods({demods(12)}, 4, 3, 2, 0, "/dev/demods/0/bidirectional");
  writeDemods({demods(10)}, 4, 3, 0, 0, "/dev/demods/0/short");
  const auto thumbnail = [&](const std::filesystem::path& file) {
    return testing::run("gwyddion-thumbnailer gnome2 128 '" + file.string() + "' '" +
                        (temp.path() / "thumb.png").string() + "' 2>&1");
  };
  for (const char* name : {"plain", "bidirectional", "short"}) {
    SCOPED_TRACE(name);
    const auto result = thumbnail(folder() / (std::string("dev_demods_0_") + name + "_00000.sxm"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "thumb.png"));
    std::filesystem::remove(temp.path() / "thumb.png");
  }
  // The check has teeth: one word less is refused.
  const auto cut = temp.path() / "cut.sxm";
  const std::string bytes = readFile(folder() / "dev_demods_0_plain_00000.sxm");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 4);
  EXPECT_NE(thumbnail(cut).status, 0);
}

TEST_F(SxmTest, UnwritableFolderGivesAClearErrorAndNoFile) {
  std::ofstream(temp.path() / "plain") << "x";
  auto node = makeNode<CoreDemodSample>("/dev/demods/0/sample", {demods(12)});
  setGrid(*node, 4, 3);
  CoreNodeTree tree;
  tree["/dev/demods/0/sample"] = node;
  SxmInterface sxm((temp.path() / "plain").string(), "grid", 0, 0);
  EXPECT_THAT(testing::thrownMessage<VQException>([&] { sxm.write(tree); }),
              ::testing::StartsWith("Could not create directory '"));
  EXPECT_FALSE(sxm.files["/dev/demods/0/sample"]->stream.isOpen());
  EXPECT_EQ(fileNames(temp.path()), std::vector<std::string>{"plain"});
}

TEST_F(SxmTest, FullDiskLeavesTheExistingFileAndNoTemporary) {
  std::filesystem::create_directories(folder());
  const auto existing = folder() / "dev_demods_0_sample_00000.sxm";
  std::ofstream(existing) << "former";
  const int code = orvane::testing::runWithFileSizeLimit(64 * 1024, [&] {
    auto node = makeNode<CoreDemodSample>("/dev/demods/0/sample", {demods(100 * 100)});
    setGrid(*node, 100, 100);
    CoreNodeTree tree;
    tree["/dev/demods/0/sample"] = node;
    SxmInterface sxm(temp.path().string(), "grid", 3, 0);
    try {
      sxm.write(tree);
    } catch (const VQException& e) {
      const std::string message = e.what();
      return message.find("File too large") != std::string::npos &&
                     message.find(existing.string()) != std::string::npos
                 ? 0
                 : 2;
    }
    return 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(existing), "former");
  EXPECT_EQ(fileNames(folder()), std::vector<std::string>{existing.filename().string()});
}

}  // namespace
}  // namespace orvane
