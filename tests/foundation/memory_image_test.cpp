#include "foundation/memory_image.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"

namespace orvane {
namespace {

class MemoryImageTest : public ::testing::Test {
protected:
  std::string writeFile(const std::string& content) {
    const std::filesystem::path path = folder_ / ("image" + std::to_string(files_++) + ".mem");
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  testing::TempDirectory directory_{"memory_image"};
  const std::filesystem::path folder_ = directory_.path();
  int files_ = 0;
};

struct ImageCase {
  const char* description;
  std::string content;
  std::uint32_t bufferSize;
  VQResult_enum result;
  // Offset -> byte of every non-zero byte expected in the buffer.
  std::map<std::size_t, std::uint8_t> bytes;
  std::int32_t extent;
};

// Bytes past the size handed to the reader; they must never change.
constexpr std::uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardLength = 16;

TEST_F(MemoryImageTest, LoadsTokensAtTheirAddressesAndReportsEveryFault) {
  const std::string longComment = "/*" + std::string(4093, 'x') + "*/";  // ends across 4 KiB
  // 4095 ones: a lone digit, then 2047 pairs.
  std::map<std::size_t, std::uint8_t> longestToken{{0, 0x01}};
  for (std::size_t offset = 1; offset < 2048; ++offset) longestToken[offset] = 0x11;
  const ImageCase cases[] = {
      {"empty file", "", 16, VQ_SUCCESS, {}, 0},
      {"comments only", "// a line\n/* a\nblock */\r\n", 16, VQ_SUCCESS, {}, 0},
      {"address mark then pairs", "@10 0102\n", 32, VQ_SUCCESS, {{16, 0x01}, {17, 0x02}}, 18},
      {"single digit", "7\n", 4, VQ_SUCCESS, {{0, 0x07}}, 1},
      {"odd digit count", "ABC\tde\n", 4, VQ_SUCCESS, {{0, 0x0A}, {1, 0xBC}, {2, 0xDE}}, 3},
      {"empty address is zero", "11 @ 22\n", 4, VQ_SUCCESS, {{0, 0x22}}, 1},
      {"extent is the highest byte", "@8 01 @0 02\n", 16, VQ_SUCCESS, {{8, 0x01}, {0, 0x02}}, 9},
      {"token ended by a comment", "1234//c\n", 4, VQ_SUCCESS, {{0, 0x12}, {1, 0x34}}, 2},
      {"last token without line end is kept", "0102", 4, VQ_SUCCESS, {{0, 0x01}, {1, 0x02}}, 2},
      {"slash-star-slash is a whole comment", "/*/ 05\n", 4, VQ_SUCCESS, {{0, 0x05}}, 1},
      {"block comment ending across chunks", longComment + " 05\n", 4, VQ_SUCCESS, {{0, 0x05}}, 1},
      {"slash then other character", "12/x\n", 4, VQ_ERROR_COMMAND, {{0, 0x12}}, 1},
      {"form feed", "12\f34\n", 4, VQ_ERROR_COMMAND, {}, 0},
      {"letter outside the hex digits", "01 zz\n", 4, VQ_ERROR_COMMAND, {{0, 0x01}}, 1},
      {"address past the buffer", "@20\n01\n", 16, VQ_ERROR_LENGTH, {}, 0},
      {"data running off the end", "010203040506\n", 4, VQ_ERROR_LENGTH,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 4},
      {"address too wide to read", "@0000000010 01\n", 32, VQ_ERROR_LENGTH, {}, 0},
      {"nine-digit address does not wrap into the buffer", "@100000010 01\n", 32, VQ_ERROR_LENGTH, {}, 0},
      {"longest token", std::string(4095, '1') + "\n", 4096, VQ_SUCCESS, longestToken, 2048},
      {"token one digit too long", std::string(4096, '1') + "\n", 4096, VQ_ERROR_LENGTH, {}, 0},
  };
  for (const ImageCase& imageCase : cases) {
    SCOPED_TRACE(imageCase.description);
    const std::string file = writeFile(imageCase.content);
    std::vector<std::uint8_t> buffer(imageCase.bufferSize + kGuardLength, kGuard);
    std::int32_t extent = -1;

    EXPECT_EQ(writeBuffer(file.c_str(), buffer.data(), imageCase.bufferSize, &extent), imageCase.result);
    EXPECT_EQ(extent, imageCase.extent);
    for (std::size_t offset = 0; offset < imageCase.bufferSize; ++offset) {
      const auto expected = imageCase.bytes.find(offset);
      ASSERT_EQ(buffer[offset], expected == imageCase.bytes.end() ? 0 : expected->second)
          << "at offset " << offset;
    }
    for (std::size_t offset = imageCase.bufferSize; offset < buffer.size(); ++offset) {
      ASSERT_EQ(buffer[offset], kGuard) << "written past the buffer at " << offset;
    }
  }
}

TEST_F(MemoryImageTest, AFileThatCannotBeReadLeavesTheBufferZeroed) {
  const std::string missing = (folder_ / "missing.mem").string();
  const std::string folder = folder_.string();
  for (const std::string& name : {missing, folder}) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> buffer(8, kGuard);
    std::int32_t extent = -1;
    EXPECT_EQ(writeBuffer(name.c_str(), buffer.data(), 8, &extent), VQ_ERROR_FILE);
    EXPECT_EQ(extent, 0);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(8, 0));
  }
}

TEST_F(MemoryImageTest, TheExtentIsOptional) {
  const std::string file = writeFile("@2 ff\n");
  std::vector<std::uint8_t> buffer(4, kGuard);
  EXPECT_EQ(writeBuffer(file.c_str(), buffer.data(), 4, nullptr), VQ_SUCCESS);
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0, 0, 0xFF, 0}));
}

TEST(ReadValueTest, ReadsUpToNineHexDigits) {
  EXPECT_EQ(readValue("ff", 2), 0xFFU);
  EXPECT_EQ(readValue("A", 1), 0xAU);
  EXPECT_EQ(readValue("123456789", 9), 0x123456789U);
  EXPECT_THROW(readValue("1234567890", 10), VQOutOfRangeException);
}

}  // namespace
}  // namespace orvane
