#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "nodes/chunk_header.hpp"
#include "nodes/chunk_header_record.hpp"

namespace orvane {
namespace {

TEST(ChunkHeader, DefaultHeaderIsAllZero) {
  const ChunkHeader header;
  EXPECT_EQ(header.flags, 0u);
  EXPECT_EQ(header.systemTime, 0u);
  EXPECT_TRUE(header.name.empty());
  EXPECT_FALSE(header.isFinished());
  EXPECT_FALSE(header.hasFlagBit3());
}

TEST(ChunkHeader, NamedHeaderCarriesTimestampsFlagsAndSystemTime) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const ChunkHeader header(1000, "run 1");
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(header.createdTimestamp, 1000u);
  EXPECT_EQ(header.changedTimestamp, 1000u);
  EXPECT_EQ(header.flags, 0x38u);
  EXPECT_TRUE(header.hasFlagBit3());
  EXPECT_EQ(header.name, "run 1");
  EXPECT_GE(header.systemTime, static_cast<uint64_t>(before));
  EXPECT_LE(header.systemTime, static_cast<uint64_t>(after));
}

TEST(ChunkHeader, SetModuleFlagReplacesTheWholeWord) {
  struct Case {
    uint32_t before, mask, value, after;
  };
  const Case cases[] = {
      {0, 0x3, 2, 2}, {0, 0xC, 1, 4}, {0x5, 0, 3, 0x5}, {0x3, 0xC, 1, 4}, {3, 0x0C, 2, 8}, {0, 3, 5, 1},
      {0, 0x80000000u, 3, 0x80000000u},
  };
  for (const Case& c : cases) {
    ChunkHeader header;
    header.moduleFlags = c.before;
    header.setModuleFlag(c.mask, c.value);
    EXPECT_EQ(header.moduleFlags, c.after) << "mask " << c.mask << " value " << c.value;
  }
}

TEST(ChunkHeader, SetFlagTouchesOnlyTheGivenBits) {
  ChunkHeader header;
  header.flags = 0x39;
  header.setFlag(0x1, false);
  EXPECT_EQ(header.flags, 0x38u);
  header.setFlag(0x40, true);
  EXPECT_EQ(header.flags, 0x78u);
  header.setFlag(0x08, false);
  EXPECT_EQ(header.flags, 0x70u);
}

class ChunkHeaderRecordTest : public ::testing::Test {
 protected:
  ChunkHeaderRecordTest() { std::memset(&record, 0, sizeof record); }
  VQChunkHeader record;
};

TEST_F(ChunkHeaderRecordTest, DefaultHeaderGivesAllZeroBytes) {
  copyChunkHeaderToRecord(record, ChunkHeader{});
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(ChunkHeaderRecordTest, FieldsLandAtTheirOffsetsAndReservedWordsStayZero) {
  auto header = std::make_shared<ChunkHeader>(77, "x");
  header->status = 5;
  header->triggerNumber = 7;
  header->gridCols = 9;
  header->gridReserved = 0xFFFFFFFF;
  header->nenbw = 1.5;
  copyChunkHeaderToRecord(record, *header);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  uint32_t status;
  uint64_t trigger;
  double nenbw;
  std::memcpy(&status, bytes + 32, 4);
  std::memcpy(&trigger, bytes + 48, 8);
  std::memcpy(&nenbw, bytes + 176, 8);
  EXPECT_EQ(status, 5u);
  EXPECT_EQ(trigger, 7u);
  EXPECT_EQ(nenbw, 1.5);
  EXPECT_EQ(record.gridCols, 9u);
  EXPECT_EQ(record.createdTimestamp, 77u);
  for (size_t i : {36, 37, 38, 39, 124, 125, 126, 127}) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(ChunkHeaderRecordTest, NameIsCutTo31BytesWithoutSplittingACharacter) {
  struct Case {
    std::string name, expected;
  };
  const std::string forty(40, 'n');
  // 30 ASCII bytes and a two-byte character: the character would end at byte 32.
  const std::string thirtyAndUmlaut = std::string(30, 'a') + "\xC3\xA4";
  const Case cases[] = {
      {forty, std::string(31, 'n')},
      {"short", "short"},
      {thirtyAndUmlaut, std::string(30, 'a')},
      {std::string(29, 'a') + "\xC3\xA4", std::string(29, 'a') + "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "name of " << c.name.size() << " bytes");
    std::memset(&record, 0x55, sizeof record);
    auto header = std::make_shared<ChunkHeader>();
    header->name = c.name;
    copyChunkHeaderToRecord(record, *header);
    EXPECT_EQ(std::string(record.name), c.expected);
    EXPECT_EQ(record.name[31], '\0');
    for (size_t i = c.expected.size(); i < 32; ++i) EXPECT_EQ(record.name[i], '\0') << "byte " << i;
  }
}

}  // namespace
}  // namespace orvane
