// A tree of every kind of node is written as CSV and read back by Python's csv module.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "files/csv_interface.hpp"
#include "files_test_support.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::makeNode;
using ::testing::ElementsAre;
using Rows = std::vector<std::vector<std::string>>;

CoreDemodSample demod(std::uint64_t ts, double x) {
  CoreDemodSample s;
  s.timestamp = ts;
  s.x = x;
  s.y = -x;
  s.frequency = 1234567.891234567;
  s.phase = 0.5;
  s.bits = 7;
  s.trigger = 8;
  s.auxin0 = 1.5;
  s.auxin1 = 2.5;
  return s;
}

template <class T>
CoreVectorData vector(std::uint32_t type, const std::vector<T>& elements) {
  CoreVectorData v;
  v.timestamp = 99;
  v.elementType = type;
  v.data->resize(elements.size() * sizeof(T));
  if (!elements.empty()) std::memcpy(v.data->data(), elements.data(), v.data->size());
  return v;
}

CoreNodeTree everyKindOfNode() {
  CoreNodeTree tree;
  auto demods = makeNode<CoreDemodSample>("/dev1/demods/0/sample",
                                          {{demod(10, 0.1), demod(11, 0.2), demod(12, 0.3)},
                                           {demod(20, 0.4), demod(21, 0.5)}},
                                          true);
  demods->chunks().front()->header->name = "my run;1";
  demods->chunks().front()->header->systemTime = 1700000000000000;
  demods->chunks().back()->header.reset();  // a chunk without header
  tree["/dev1/demods/0/sample"] = demods;

  auto doubles = makeNode<CoreDouble>("/dev1/double", {{}, {}, {}});
  doubles->lastValue() = CoreDouble(5, 0.25);
  tree["/dev1/double"] = doubles;
  tree["/dev1/string"] = makeNode<CoreString>("/dev1/string", {{CoreString(3, "a;b\nc")}});
  tree["/dev1/tree"] = makeNode<CoreTreeChange>("/dev1/tree", {{CoreTreeChange(4, 1, "say \"hi\"; bye\r\n")}});

  CoreScopeWave scope;
  scope.timestamp = 40;
  scope.dt = 1e-9;
  scope.sampleformat = 0;
  scope.int16Samples = {1, -2, 3, -4};
  tree["/dev1/scopes/0/wave"] = makeNode<CoreScopeWave>("/dev1/scopes/0/wave", {{scope}});
  tree["/dev1/scopes/1/wave"] = makeNode<CoreScopeWave>("/dev1/scopes/1/wave", {{scope}}, false, false);

  tree["/dev1/vec/0"] = makeNode<CoreVectorData>("/dev1/vec/0", {{vector<std::uint8_t>(0, {65, 66})}});
  tree["/dev1/vec/1"] = makeNode<CoreVectorData>("/dev1/vec/1", {{vector<std::uint16_t>(1, {1, 65535})}});
  tree["/dev1/vec/2"] = makeNode<CoreVectorData>("/dev1/vec/2", {{vector<std::uint32_t>(2, {4000000000u})}});
  tree["/dev1/vec/3"] =
      makeNode<CoreVectorData>("/dev1/vec/3", {{vector<std::uint64_t>(3, {18446744073709551615ull})}});
  tree["/dev1/vec/4"] = makeNode<CoreVectorData>("/dev1/vec/4", {{vector<float>(4, {0.5f, 1.25f})}});
  tree["/dev1/vec/5"] = makeNode<CoreVectorData>("/dev1/vec/5", {{vector<double>(5, {1.0 / 3})}});
  tree["/dev1/vec/6"] = makeNode<CoreVectorData>("/dev1/vec/6", {{vector<char>(6, {'h', 'i'}), vector<char>(6, {})}});
  tree["/dev1/vec/7"] = makeNode<CoreVectorData>("/dev1/vec/7", {{vector<float>(7, {1.5f, -2.0f})}});
  tree["/dev1/vec/8"] = makeNode<CoreVectorData>("/dev1/vec/8", {{vector<double>(8, {1.0, 2.0, 3.0, 4.0})}});

  CorePwaWave pwa;
  pwa.timestamp = 50;
  pwa.samplecount = 1000;
  pwa.frequency = 1234.5678901234567;
  pwa.bins = {{0.1, 1.0, 2.0, 3}, {0.2, 1.5, 2.5, 4}, {0.3, 1.75, 2.75, 5}};
  tree["/dev1/pwa"] = makeNode<CorePwaWave>("/dev1/pwa", {{pwa}});

  CoreAdvisorWave advisor(0, 0, {1, 2}, {3, 4}, {5, 6});
  advisor.timestamp = 60;
  tree["/dev1/advisor"] = makeNode<CoreAdvisorWave>("/dev1/advisor", {{advisor}});
  CoreSpectrumWave spectrum(1, 2);
  spectrum.timestamp = 70;
  spectrum.integerSignals["ignored"] = {1, 2};
  tree["/dev1/spectrum"] = makeNode<CoreSpectrumWave>("/dev1/spectrum", {{spectrum}});
  CoreSweeperWave sweep;
  sweep.timestamp = 80;
  sweep.sampleCount = 2;
  sweep.signals["frequency"] = {1000.123456789012, 2000.5};
  sweep.signals["x"] = {0.123456789, 0.5};
  sweep.integerSignals["count"] = {7, 8};
  tree["/dev1/sweeper"] = makeNode<CoreSweeperWave>("/dev1/sweeper", {{sweep}});
  return tree;
}

class CsvReadBack : public ::testing::Test {
 protected:
  // Writes the tree with `separator` and reads every data file back.
  json writeAndRead(const std::string& separator) {
    CSVInterface csv(temp.path().string(), "run", 0, 0, separator, false);
    largest = csv.write(everyKindOfNode(), "C");
    csv.close();
    const auto result = testing::run("/usr/bin/python3 " ORVANE_CSV_READER " '" + folder().string() + "' '" +
                                     separator + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    return json::parse(result.output);
  }
  std::filesystem::path folder() const { return temp.path() / "run_000"; }

  TempDirectory temp;
  std::uint64_t largest = 0;
};

TEST_F(CsvReadBack, EveryNodeTypeReadsBackWithItsHeaderColumnsAndValues) {
  const json files = writeAndRead("; ");
  EXPECT_EQ(largest, 3u);

  EXPECT_EQ(files["dev1_demods_0_sample_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"},
                  {"0", "10", "0.1", "-0.1", "1234567.8912346", "0.5", "7", "8", "1.5", "2.5"},
                  {"0", "11", "0.2", "-0.2", "1234567.8912346", "0.5", "7", "8", "1.5", "2.5"},
                  {"0", "12", "0.3", "-0.3", "1234567.8912346", "0.5", "7", "8", "1.5", "2.5"},
                  {"1", "20", "0.4", "-0.4", "1234567.8912346", "0.5", "7", "8", "1.5", "2.5"},
                  {"1", "21", "0.5", "-0.5", "1234567.8912346", "0.5", "7", "8", "1.5", "2.5"}}));

  const Rows headers = files["dev1_demods_0_sample_header_00000.csv"].get<Rows>();
  ASSERT_EQ(headers.size(), 3u);
  for (const auto& row : headers) EXPECT_EQ(row.size(), 36u);
  EXPECT_EQ(headers[0][18], "history_group_ndex");
  EXPECT_EQ(headers[0][16], "history_name");
  EXPECT_EQ(headers[1][0], "0");
  EXPECT_EQ(headers[1][1], "3");
  EXPECT_EQ(headers[1][10], "1700000000000000");
  EXPECT_EQ(headers[1][16], "my run;1");
  EXPECT_EQ(headers[1][25], "off");
  EXPECT_EQ(headers[2][0], "1");
  EXPECT_EQ(headers[2][1], "2");
  EXPECT_EQ(Rows(headers.begin() + 2, headers.end())[0],
            (std::vector<std::string>{"1", "2", "0", "0", "0", "0", "0", "0", "0", "0", "", "", "", "", "", "", "",
                                      "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}));

  EXPECT_EQ(files["dev1_double_00000.csv"].get<Rows>(), (Rows{{"chunk", "timestamp", "value"}, {"0", "5", "0.25"}}));
  EXPECT_EQ(files["dev1_string_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "value"}, {"0", "3", "a;b\nc"}}));
  EXPECT_EQ(files["dev1_tree_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "action", "name"}, {"0", "4", "1", "say \"hi\"; bye\r\n"}}));

  const Rows scope = files["dev1_scopes_0_wave_00000.csv"].get<Rows>();
  ASSERT_EQ(scope.size(), 2u);
  EXPECT_EQ(scope[0].size(), 44u);  // 41 named columns up to "wave" and 3 unnamed ones
  EXPECT_EQ(scope[0][39], "samplecount");
  EXPECT_EQ(scope[1].size(), 44u);
  EXPECT_THAT(std::vector<std::string>(scope[1].end() - 5, scope[1].end()), ElementsAre("4", "1", "-2", "3", "-4"));
  EXPECT_EQ(files["dev1_scopes_1_wave_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "dt", "scopechannel", "triggerchannel", "bwlimit", "samplecount", "wave", "",
                   "", ""},
                  {"0", "40", "1e-09", "0", "0", "0", "4", "1", "-2", "3", "-4"}}));

  const std::vector<std::string> vectorHeader{"chunk", "timestamp", "size", "vector"};
  const std::pair<const char*, std::vector<std::string>> vectors[] = {
      {"0", {"0", "99", "2", "A", "B"}},
      {"1", {"0", "99", "2", "1", "65535"}},
      {"2", {"0", "99", "1", "4000000000"}},
      {"3", {"0", "99", "1", "18446744073709551615"}},
      {"4", {"0", "99", "2", "0.5", "1.25"}},
      {"5", {"0", "99", "1", "0.333333"}},
      {"7", {"0", "99", "1", "(1.5,-2)"}},
      {"8", {"0", "99", "2", "(1,2)", "(3,4)"}},
  };
  for (const auto& [type, line] : vectors) {
    SCOPED_TRACE(type);
    EXPECT_EQ(files[std::string("dev1_vec_") + type + "_00000.csv"].get<Rows>(), (Rows{vectorHeader, line}));
  }
  EXPECT_EQ(files["dev1_vec_6_00000.csv"].get<Rows>(),
            (Rows{vectorHeader, {"0", "99", "1", "hi"}, {"0", "99", "0", ""}}));

  EXPECT_EQ(files["dev1_pwa_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "samplecount", "frequency", "harmonic", "inputselect", "oscselect", "mode",
                   "type", "overflow", "commensurable"},
                  {"0", "50", "1000", "1234.567890123457", "1", "0", "0", "0", "0", "0", "0"},
                  {"0", "50", "3", "binphase", "0.1", "0.2", "0.3"},
                  {"0", "50", "3", "x", "1", "1.5", "1.75"},
                  {"0", "50", "3", "y", "2", "2.5", "2.75"},
                  {"0", "50", "3", "countbin", "3", "4", "5"}}));
  EXPECT_EQ(files["dev1_advisor_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "size", "fieldname", "", ""},
                  {"0", "60", "2", "grid", "1", "2"},
                  {"0", "60", "2", "x", "3", "4"},
                  {"0", "60", "2", "y", "5", "6"}}));
  const Rows spectrum = files["dev1_spectrum_00000.csv"].get<Rows>();
  ASSERT_EQ(spectrum.size(), 6u);  // header and the five double signals; integers are not written
  EXPECT_THAT(spectrum[1], ElementsAre("0", "70", "2", "filter", "nan", "nan"));
  EXPECT_EQ(files["dev1_sweeper_00000.csv"].get<Rows>(),
            (Rows{{"chunk", "timestamp", "size", "fieldname", "", ""},
                  {"0", "80", "2", "frequency", "1000.123456789012", "2000.5"},
                  {"0", "80", "2", "x", "0.123457", "0.5"},
                  {"0", "80", "2", "count", "7", "8"}}));
}

TEST_F(CsvReadBack, ACommaSeparatorQuotesTheFieldsThatHoldOne) {
  const json files = writeAndRead(",");
  EXPECT_EQ(files["dev1_vec_8_00000.csv"].get<Rows>()[1], (std::vector<std::string>{"0", "99", "2", "(1,2)", "(3,4)"}));
  EXPECT_EQ(files["dev1_string_00000.csv"].get<Rows>()[1], (std::vector<std::string>{"0", "3", "a;b\nc"}));
  EXPECT_EQ(files["dev1_demods_0_sample_header_00000.csv"].get<Rows>()[1][16], "my run;1");
}

}  // namespace
}  // namespace orvane
