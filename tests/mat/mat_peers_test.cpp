#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <filesystem>

#include "mat/mat_interface.hpp"
#include "mat/mat_reader.hpp"
#include "mat/mattree.hpp"
#include "mat_test_support.hpp"
#include "nodes/core_node_tree.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::makeNode;

CoreVectorData vectorOf(std::uint32_t type, const void* data, std::size_t bytes) {
  CoreVectorData v;
  v.elementType = type;
  v.data->resize(bytes);
  if (bytes > 0) std::memcpy(v.data->data(), data, bytes);
  return v;
}

// One node of every kind the writer converts, under three devices.
CoreNodeTree everyKindOfNode() {
  CoreNodeTree tree;
  std::vector<CoreDemodSample> demod(6);
  for (std::size_t i = 0; i < demod.size(); ++i) {
    demod[i].timestamp = i;
    demod[i].x = static_cast<double>(i);
  }
  auto grid = makeNode<CoreDemodSample>("", {demod});
  grid->chunks().back()->header->gridRows = 2;
  grid->chunks().back()->header->gridCols = 3;
  grid->chunks().back()->header->name = "caf&#233;";
  tree["/dev1234/demods/1/sample"] = grid;
  tree["/dev1234/demods/0/sample"] = makeNode<CoreDemodSample>("", {{CoreDemodSample{}}});
  tree["/dev2/sigouts/0/enables/3"] = makeNode<CoreDouble>("", {{CoreDouble(1, 7.5)}});
  tree["/dev10/module/result"] =
      makeNode<CoreDouble>("", {{CoreDouble(1, 1.0)}, {CoreDouble(2, 3.0), CoreDouble(3, 4.0)}}, true);

  CoreScopeWave scope;
  scope.enabledchannels = 2;
  scope.samplecount = 4;
  for (int i = 0; i < 8; ++i) scope.int16Samples.push_back(static_cast<std::int16_t>(i));
  tree["/dev10/scopes/wave"] = makeNode<CoreScopeWave>("", {{scope}});
  tree["/dev10/oldscope/wave"] = makeNode<CoreScopeWave>("", {{scope}}, false, false);
  tree["/dev10/text"] = makeNode<CoreString>("", {{CoreString(1, "caf\xC3\xA9")}});
  tree["/dev10/changes"] = makeNode<CoreTreeChange>("", {{CoreTreeChange(1, 2, "/dev10/x")}});
  std::vector<CoreTriggerSample> triggers(3);
  triggers[2].dio = 9;
  tree["/dev10/triggers"] = makeNode<CoreTriggerSample>("", {triggers});
  CoreAsyncReply a, b;
  a.tag = 5;
  b.tag = 6;
  tree["/dev10/replies"] = makeNode<CoreAsyncReply>("", {{a, b}});
  tree["/dev10/advisor"] = makeNode<CoreAdvisorWave>("", {{CoreAdvisorWave(0, 0, {0, 1}, {1, 2}, {3, 4})}});
  CoreSpectrumWave spectrum;
  spectrum.signals = {{"psd", {1, 2, 3}}};
  tree["/dev10/spectrum"] = makeNode<CoreSpectrumWave>("", {{spectrum}});
  CoreSweeperWave sweep;
  sweep.signals = {{"x", {1, 2}}};
  sweep.integerSignals = {{"count", {3, 4}}};
  tree["/dev10/sweeper"] = makeNode<CoreSweeperWave>("", {{sweep}});

  CorePwaWave pwa;
  pwa.bins.resize(3);
  pwa.bins[1].countbin = 4;
  tree["/dev10/pwa"] = makeNode<CorePwaWave>("", {{pwa}});
  CoreImpedanceSample z;
  z.realz = 1.0;
  z.imagz = -2.0;
  tree["/dev10/imps/0/sample"] = makeNode<CoreImpedanceSample>("", {{z, z}});
  CoreAuxInSample aux;
  aux.ch0 = 0.5;
  tree["/dev10/auxins/0/sample"] = makeNode<CoreAuxInSample>("", {{aux}});
  CoreCounterSample counter;
  counter.counter = -3;
  tree["/dev10/cnts/0/sample"] = makeNode<CoreCounterSample>("", {{counter}});
  CoreDioSample dio;
  dio.bits = 0xF0;
  tree["/dev10/dios/0/input"] = makeNode<CoreDioSample>("", {{dio}});
  tree["/dev10/complex"] = makeNode<CoreComplex>("", {{CoreComplex(1, 1.0, 2.0)}});
  tree["/dev10/integer"] = makeNode<CoreInteger>("", {{CoreInteger(1, -9)}});
  tree["/dev10/plaintext"] = makeNode<std::string>("", {{std::string("x"), std::string("y\xC3\xA9")}});
  const std::uint8_t u8[] = {1, 2};
  const std::uint16_t u16[] = {40000};
  const std::uint32_t u32[] = {7};
  const std::uint64_t u64[] = {8};
  const float f[] = {1.5f};
  const double d[] = {2.5};
  const char text[] = "ab";
  const float cf[] = {1, 2};
  const double cd[] = {1, 2};
  tree["/dev10/vectors"] = makeNode<CoreVectorData>(
      "", {{vectorOf(0, u8, 2), vectorOf(1, u16, 2), vectorOf(2, u32, 4), vectorOf(3, u64, 8), vectorOf(4, f, 4),
            vectorOf(5, d, 8), vectorOf(6, text, 2), vectorOf(7, cf, 8), vectorOf(8, cd, 16)}});
  return tree;
}

// The values of a numeric array as doubles, wherever the element keeps them: the value vector,
// the small-form data word of a scalar, or the generator of a large field.
template <class T>
std::vector<double> valuesAs(const MATArray<T>& a, bool imaginary) {
  std::vector<T> values = imaginary ? a.imag : a.real;
  if (!imaginary && values.empty() && a.realTag.compressed) values.push_back(static_cast<T>(a.realTag.smallData));
  if (!imaginary && values.empty() && a.realGenerator) {
    values.resize(a.realBytes / (a.realCompact ? 1 : sizeof(T)));
    a.realGenerator(0, values.size(), values.data());
  }
  return std::vector<double>(values.begin(), values.end());
}

template <class... T>
bool compareNumeric(const MATBase& w, const MATBase& r, const std::string& where) {
  bool matched = false;
  (
      [&] {
        const auto* a = dynamic_cast<const MATArray<T>*>(&w);
        if (a == nullptr || matched) return;
        matched = true;
        const auto* b = dynamic_cast<const MATArray<T>*>(&r);
        ASSERT_NE(b, nullptr) << where;
        const auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
          if (x.size() != y.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
          }
          return true;
        };
        EXPECT_TRUE(same(valuesAs(*a, false), valuesAs(*b, false))) << where;
        EXPECT_TRUE(same(valuesAs(*a, true), valuesAs(*b, true))) << where;
      }(),
      ...);
  return matched;
}

// Checks that `read` holds what `written` holds: classes, dimensions, names and values.
void expectSameElement(const MATBase& written, const MATBase& read, const std::string& where) {
  ASSERT_GE(written.children.size(), 3u) << where;
  ASSERT_GE(read.children.size(), 3u) << where;
  const auto& wf = dynamic_cast<const MATFlags&>(*written.children[0]);
  const auto& rf = dynamic_cast<const MATFlags&>(*read.children[0]);
  EXPECT_EQ(wf.flags, rf.flags) << where;
  const auto& wd = dynamic_cast<const MATDimension&>(*written.children[1]);
  const auto& rd = dynamic_cast<const MATDimension&>(*read.children[1]);
  EXPECT_EQ(std::make_pair(wd.rows, wd.cols), std::make_pair(rd.rows, rd.cols)) << where;
  EXPECT_EQ(dynamic_cast<const MATName&>(*written.children[2]).name, dynamic_cast<const MATName&>(*read.children[2]).name) << where;
  if (const auto* s = dynamic_cast<const MATString*>(&written)) {
    EXPECT_EQ(s->data, dynamic_cast<const MATString&>(read).data) << where;
    return;
  }
  if (const auto* l = dynamic_cast<const MATLogicArray*>(&written)) {
    EXPECT_EQ(std::vector<std::uint8_t>{static_cast<std::uint8_t>(l->dataTag.smallData)},
              dynamic_cast<const MATArray<std::uint8_t>&>(read).real) << where;
    return;
  }
  if (compareNumeric<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t, std::int64_t,
                     std::uint64_t, float, double>(written, read, where)) {
    return;
  }
  const std::size_t first = dynamic_cast<const MATStruct*>(&written) != nullptr ? 5 : 3;
  if (const auto* s = dynamic_cast<const MATStruct*>(&written)) {
    EXPECT_EQ(s->fieldNames, dynamic_cast<const MATStruct&>(read).fieldNames) << where;
  }
  ASSERT_EQ(written.children.size(), read.children.size()) << where;
  for (std::size_t k = first; k < written.children.size(); ++k) {
    expectSameElement(*written.children[k], *read.children[k], where + "/" + std::to_string(k - first));
  }
}

TEST(MatRoundTrip, EveryElementTheWriterMakesReadsBackEqual) {
  const auto tree = everyKindOfNode();
  const auto root = nodeTreeToMAT(tree);
  root->clearNestedNames(0);
  root->updateByteCounts();
  std::stringstream file;
  writeMATHeader(file);
  root->serializeTopLevel(file);
  const MATFile read = readMATFile(file);
  const auto& top = dynamic_cast<const MATStruct&>(*root);
  ASSERT_EQ(read.elements.size(), top.fieldCount);
  for (std::size_t k = 0; k < top.fieldCount; ++k) {
    expectSameElement(*top.field(0, k), *read.elements[k], top.fieldNames[k]);
  }
}

class MatPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    MATInterface mat(temp.path().string(), "peers", 0, 0);
    mat.save(everyKindOfNode());
    file = (temp.path() / "peers_000" / "peers_00000.mat").string();
  }
  TempDirectory temp;
  std::string file;
};

TEST_F(MatPeers, OctaveLoadsTheFileWithItsLayout) {
  const auto result = testing::runCommand("octave-cli --no-gui --norc --quiet " + std::string(ORVANE_MAT_OCTAVE_CHECK) +
                                          " '" + file + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("layout ok"), std::string::npos) << result.output;
}

TEST_F(MatPeers, MatioReadsEveryVariable) {
  const auto result = testing::runCommand("matdump -v '" + file + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  for (const char* name : {"dev2", "dev10", "dev1234"}) EXPECT_NE(result.output.find(name), std::string::npos) << name;
  const auto data = testing::runCommand("matdump -d '" + file + "' dev10");
  EXPECT_EQ(data.status, 0) << data.output;
}

TEST(MatPeersEmpty, EmptyTreeFileLoadsAsNoVariables) {
  TempDirectory temp;
  MATInterface mat(temp.path().string(), "empty", 0, 0);
  mat.save(CoreNodeTree{});
  const std::string file = (temp.path() / "empty_000" / "empty_00000.mat").string();
  const auto octave = testing::runCommand("octave-cli --no-gui --norc --quiet --eval \"load('" + file +
                                          "'); assert(isempty(who)); printf('empty ok\\n')\"");
  EXPECT_EQ(octave.status, 0) << octave.output;
  EXPECT_NE(octave.output.find("empty ok"), std::string::npos) << octave.output;
  EXPECT_EQ(testing::runCommand("matdump '" + file + "'").status, 0);
}

TEST_F(MatPeers, OwnReaderReadsTheWholeFile) {
  const MATFile read = readMATFile(file);
  EXPECT_EQ(read.description.substr(0, 38), "MATLAB 5.0 MAT-file, Created by duDIZU");
  ASSERT_EQ(read.elements.size(), 3u);
  EXPECT_EQ(testing::nameOf(read.elements[0]), "dev2");
  EXPECT_EQ(testing::nameOf(read.elements[2]), "dev1234");
}

}  // namespace
}  // namespace orvane
