#include "fs_utility.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "foundation/atomic_file.hpp"

namespace orvane::brevixmon {

std::string loadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) ORVANE_THROW(FileException(fmt::format("Cannot open file {} for reading.", path)));
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void saveFile(const std::string& path, const std::string& text) {
  try {
    replaceFile(path, text);
  } catch (const FileReplaceException& e) {
    if (e.stage() == FileReplaceException::Stage::open)
      ORVANE_THROW(FileException(fmt::format("Cannot open file {} for writing.", path)));
    ORVANE_THROW(FileException(fmt::format("Cannot write file {} (error: {}).", path, std::strerror(e.errorNumber()))));
  }
}

void deleteFile(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) ORVANE_THROW(FileException(fmt::format("Cannot delete file {} (error: {}).", path, error.message())));
}

}  // namespace orvane::brevixmon
