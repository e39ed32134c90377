#include "fs_utility.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace orvane::brevixmon {

namespace {

// A file descriptor that is closed (unchecked) unless it was closed explicitly.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }

  // Closes the file; the error number of a failed close, else 0.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A name for the temporary file beside `path` that no other writer of this process or of another
// one picks at the same time.
std::string temporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}.tmp.{}.{}", path, ::getpid(), counter++);
}

// Writes all of `text`; the error number of the first failed write, else 0.
int writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

std::string loadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) ORVANE_THROW(FileException(fmt::format("Cannot open file {} for reading.", path)));
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void saveFile(const std::string& path, const std::string& text) {
  // A file that exists but may not be written stays refused, as an in-place write would be.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    ORVANE_THROW(FileException(fmt::format("Cannot open file {} for writing.", path)));
  }
  const std::string temporary = temporaryNameFor(path);
  OpenFile file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.fd() < 0) ORVANE_THROW(FileException(fmt::format("Cannot open file {} for writing.", path)));

  int error = writeAll(file.fd(), text);
  if (error == 0 && ::fsync(file.fd()) != 0) error = errno;
  const int closeError = file.close();
  if (error == 0) error = closeError;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    ORVANE_THROW(FileException(fmt::format("Cannot write file {} (error: {}).", path, std::strerror(error))));
  }
}

void deleteFile(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) ORVANE_THROW(FileException(fmt::format("Cannot delete file {} (error: {}).", path, error.message())));
}

}  // namespace orvane::brevixmon
