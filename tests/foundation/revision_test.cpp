#include "foundation/revision.hpp"

#include <cctype>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(RevisionTest, TheDefaultIsThisReleaseAndSurvivesTheDecimalForm) {
  const Revision release;
  EXPECT_EQ(release, Revision(23, 2, 41338));
  EXPECT_EQ(release.toNumber(), 230241338U);
  EXPECT_EQ(Revision(release.toNumber()), release);
  EXPECT_EQ(Revision::fromUInt32(release.toUInt32()), Revision(23, 2, 41338 & 0xFFFF));
}

TEST(RevisionTest, PackedFormsKeepOnlyWhatTheirSlotsHold) {
  const struct {
    Revision revision;
    std::uint32_t decimal;
    std::uint32_t binary;
  } cases[] = {
      {Revision(1, 2, 3), 10200003U, 0x01020003U},
      {Revision(1, 2, 70000), 10270000U, 0x01021170U},  // binary keeps the low 16 bits
      {Revision(123, 456, 1234567), 235634567U, 0x7BC8D687U},
  };
  for (const auto& packing : cases) {
    SCOPED_TRACE(packing.revision.toString());
    EXPECT_EQ(packing.revision.toNumber(), packing.decimal);
    EXPECT_EQ(packing.revision.toUInt32(), packing.binary);
  }
  EXPECT_EQ(Revision::fromUInt32(0x01021170U), Revision(1, 2, 4464));
  EXPECT_EQ(Revision(235634567U), Revision(23, 56, 34567));
}

TEST(RevisionTest, OrdersByMajorThenMinorThenBuild) {
  const struct {
    Revision lower;
    Revision higher;
  } cases[] = {
      {Revision(4, 9, 99999), Revision(5, 2, 1)},
      {Revision(5, 1, 99999), Revision(5, 2, 0)},
      {Revision(5, 2, 0), Revision(5, 2, 1)},
  };
  for (const auto& order : cases) {
    SCOPED_TRACE(order.lower.toString() + " < " + order.higher.toString());
    EXPECT_TRUE(order.lower < order.higher);
    EXPECT_FALSE(order.higher < order.lower);
  }
  EXPECT_FALSE(Revision(5, 2, 1) < Revision(5, 2, 1));
}

TEST(RevisionTest, WritesMajorMinorBuild) {
  std::ostringstream out;
  out << Revision(23, 2, 41338);
  EXPECT_EQ(out.str(), "23.2.41338");
}

TEST(RevisionTest, TheBuildCommitIsFortyLowerCaseHexDigits) {
  const std::string commit = buildCommitId();
  ASSERT_EQ(commit.size(), 40U);
  for (char c : commit) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << commit;
}

}  // namespace
}  // namespace orvane
