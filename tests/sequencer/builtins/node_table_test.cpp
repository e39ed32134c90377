#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

TEST(NodeTables, RowCountsAndNoDuplicatePaths) {
  struct Case {
    std::int32_t table;
    std::size_t rows;
  };
  for (const Case c : {Case{1, 566}, Case{2, 334}, Case{4, 209}, Case{8, 4}, Case{16, 72}}) {
    SCOPED_TRACE(c.table);
    const auto rows = nodeTableRows(c.table);
    EXPECT_EQ(rows.size(), c.rows);
    std::set<std::string> paths;
    for (const auto& r : rows) {
      const std::string p = r.path;
      EXPECT_TRUE(paths.insert(p).second) << p;
      EXPECT_NE(p.front(), '/') << p;
      EXPECT_NE(p.back(), '/') << p;
      // Only direct rows carry a local address.
      if (!r.direct) {
        EXPECT_EQ(r.localAddress, 0u) << p;
      }
    }
    EXPECT_EQ(NodeTable(rows).size(), c.rows);
  }
  EXPECT_TRUE(nodeTableRows(3).empty());
}

TEST(NodeTables, LookUpsGiveAddressKindAndDirectness) {
  struct Case {
    std::int32_t device;
    const char* path;
    std::uint32_t address;
    NodeValueKind kind;
    bool direct;
    std::uint32_t local;
  };
  const Case cases[] = {
      {1, "demods/0/rate", 0x150c, NodeValueKind::Float, false, 0},
      {1, "demods/3/rate", 0x168c, NodeValueKind::Float, false, 0},
      {1, "pids/3/center", 0x4b74, NodeValueKind::Double, false, 0},
      {1, "inputpwas/1/samplecount", 0x44a0, NodeValueKind::Long, false, 0},
      {1, "oscs/7/freq", 0x1438, NodeValueKind::Frequency, true, 0x38},
      {1, "demods/7/oscselect", 0x1890, NodeValueKind::Integer, true, 0x3000005c},
      {1, "demods/2/phaseshift", 0x1618, NodeValueKind::Integer, true, 0x3000010c},
      {1, "__setDIO/dios/0/output", 0x1c0c, NodeValueKind::Integer, false, 0},
      {1, "sigouts/1/amplitudes/7", 0x207c, NodeValueKind::Float, false, 0},
      {2, "awgs/3/userregs/15", 0x569c, NodeValueKind::Integer, false, 0},
      {2, "sines/7/harmonic", 0x16d8, NodeValueKind::Integer, true, 0xb0},
      {2, "sines/6/harmonic", 0x1698, NodeValueKind::Integer, true, 0xa4},
      {2, "oscs/15/freq", 0x14f8, NodeValueKind::Frequency, true, 0x78},
      {2, "oscs/phasereset", 0xdcac, NodeValueKind::Integer, true, 0x88},
      {2, "modulation/3/gain_1(1)", 0x6ddc, NodeValueKind::Float, false, 0},
      {2, "awgs/3/outputs/1/modulation/carriers/3/harmonic", 0x433e8, NodeValueKind::Integer, false, 0},
      {2, "__setDIO/dios/0/output", 0x1a0c, NodeValueKind::Integer, false, 0},
      {4, "qas/0/integration/length", 0x673c, NodeValueKind::Integer, true, 0x34},
      {4, "oscs/0/freq", 0x1400, NodeValueKind::Frequency, true, 0},
      {4, "auxouts/3/preoffset", 0xd7c0, NodeValueKind::Double, false, 0},
      {4, "triggers/out/3/delay", 0xda74, NodeValueKind::Float, false, 0},
      {8, "qachannels/3/oscs/0/freq", 0x83660, NodeValueKind::Frequency, false, 0},
      {16, "sgchannels/7/oscs/7/freq", 0x917f0, NodeValueKind::Frequency, false, 0},
      {32, "sgchannels/7/oscs/7/freq", 0x917f0, NodeValueKind::Frequency, false, 0},
      {32, "sgchannels/2/sines/0/phaseshift", 0x9009c, NodeValueKind::Phase, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + " " + c.path);
    BuiltinsFixture f(c.device);
    EXPECT_EQ(f.functions->nodeTable(), nullptr);
    const NodeTableEntry e = f.functions->findNode(c.path);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.direct, c.direct);
    EXPECT_EQ(e.localAddress, c.local);
    EXPECT_NE(f.functions->nodeTable(), nullptr);
  }
}

TEST(NodeTables, PathsAreMatchedExactly) {
  struct Case {
    std::int32_t device;
    std::string path;
  };
  const Case cases[] = {
      {2, "demods/0/rate"},
      {1, "/demods/0/rate"},
      {1, "Demods/0/rate"},
      {1, "demods/0/rate/"},
      {1, "demods/00/rate"},
      {4, "oscs/1/freq"},
      {4, "demods/0/rate"},
      {1, "awgs/3/userregs/15"},
      {1, "__setdio/dios/0/output"},
      {1, ""},
      {1, std::string(1 << 20, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + " " + c.path.substr(0, 40));
    BuiltinsFixture f(c.device);
    try {
      f.functions->findNode(c.path);
      ADD_FAILURE() << "found";
    } catch (const CustomFunctionsValueException& e) {
      EXPECT_EQ(e.what(), "node '" + c.path + "' doesn't exist");
      EXPECT_EQ(e.argumentIndex, 0u);
    }
  }
}

TEST(NodeTables, DeviceWithoutTableRefusesEveryLookUp) {
  BuiltinsFixture f(1);
  f.config.deviceCode = 64;
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(
        {
          try {
            f.functions->findNode("sigouts/0/on");
          } catch (const CustomFunctionsException& e) {
            EXPECT_STREQ(e.what(), "unknown target device '64'");
            throw;
          }
        },
        CustomFunctionsException);
    EXPECT_EQ(f.functions->nodeTable(), nullptr);
  }
}

TEST(NodeTables, WrittenNodesListEachAddressOnceWithItsFirstCount) {
  BuiltinsFixture f(1);
  auto& cf = *f.functions;
  cf.recordNodeWrite(0x1e00, 1);
  cf.recordNodeWrite(0x1e00, 2);
  cf.recordNodeWrite(0x1e40, 1);
  EXPECT_EQ(cf.writtenNodes, (std::vector<std::uint32_t>{0x1e00, 1, 0x1e40, 1}));
  // A word count equal to a new address is no reason to drop that address.
  cf.recordNodeWrite(2, 1);
  cf.recordNodeWrite(1, 2);
  EXPECT_EQ(cf.writtenNodes, (std::vector<std::uint32_t>{0x1e00, 1, 0x1e40, 1, 2, 1, 1, 2}));
}

TEST(NodeTables, UsedOptionsRecordInstalledKeywordsOnce) {
  BuiltinsFixture f(2);
  EXPECT_FALSE(f.functions->useOption("PZ"));
  EXPECT_TRUE(f.functions->usedOptions.empty());
  f.config.options = {"MF", "PZ"};
  EXPECT_TRUE(f.functions->useOption("PZ"));
  EXPECT_TRUE(f.functions->useOption("PZ"));
  EXPECT_FALSE(f.functions->useOption("pz"));
  EXPECT_FALSE(f.functions->useOption("P"));
  EXPECT_EQ(f.functions->usedOptions, (std::set<std::string>{"PZ"}));
}

}  // namespace
}  // namespace orvane::sequencer::testing
