// The upload checksum against the catalogue values and against Python's binascii.crc_hqx, an
// implementation of the same CRC that is not ours.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sequencer/facade/elf_checksum.hpp"

namespace orvane {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ElfChecksum, CatalogueValues) {
  struct Case {
    const char* text;
    std::uint16_t crc;
  };
  for (const Case& c : {Case{"", 0xFFFF}, Case{"abc", 0x514A}, Case{"123456789", 0x29B1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(elfChecksum(bytesOf(c.text)), c.crc);
  }
}

TEST(ElfChecksum, AgreesWithPythonsCrcHqx) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  std::vector<std::uint8_t> image(40003);
  std::mt19937 random(7);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
  const auto file = std::filesystem::temp_directory_path() / ("elf-checksum-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  const std::string command = "/usr/bin/python3 -c \"import binascii,sys; print(binascii.crc_hqx(open(sys.argv[1],"
                              "'rb').read(), 0xFFFF))\" " + file.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  unsigned expected = 0;
  const int read = std::fscanf(pipe, "%u", &expected);
  ::pclose(pipe);
  std::filesystem::remove(file);
  ASSERT_EQ(read, 1);
  EXPECT_EQ(elfChecksum(image), expected);
}

}  // namespace
}  // namespace orvane
