#include "files/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

OutputFile::~OutputFile() {
  if (!isOpen()) return;
  try {
    close();
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << e.what();
  }
}

void OutputFile::open(const std::string& path, Mode mode) {
  path_ = path;
  mode_ = mode;
  used_ = 0;
  base_ = 0;
  if (mode == Mode::append) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("open", errno);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("open", errno);
    base_ = static_cast<std::uint64_t>(status.st_size);
  } else {
    temporaryPath_ = path + ".tmpXXXXXX";
    fd_ = ::mkostemp(temporaryPath_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      temporaryPath_.clear();
      fail("open", errno);
    }
    ::fchmod(fd_, 0644);
  }
  if (buffer_.size() < kBufferSize) buffer_.resize(kBufferSize);
}

void OutputFile::makeRoom(std::size_t n) {
  flush();
  if (buffer_.size() < n) buffer_.resize(std::max(n, kBufferSize));
}

void OutputFile::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  base_ += used_;
  used_ = 0;
}

void OutputFile::close() {
  if (!isOpen()) return;
  flush();
  if (mode_ == Mode::replace && ::fsync(fd_) != 0) fail("write", errno);
  const int fd = fd_;
  fd_ = -1;
  const int closed = ::close(fd);
  const int error = errno;
  if (mode_ == Mode::replace) {
    if (closed == 0 && std::rename(temporaryPath_.c_str(), path_.c_str()) == 0) {
      temporaryPath_.clear();
      return;
    }
    const int renameError = closed == 0 ? errno : error;
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    fail("close", renameError);
  }
  if (closed != 0) fail("close", error);
}

void OutputFile::abandon() noexcept {
  if (!isOpen()) return;
  if (mode_ == Mode::append) {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd_);
  fd_ = -1;
  used_ = 0;
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

void OutputFile::fail(const char* what, int error) {
  if (fd_ >= 0) {
    used_ = 0;  // what could not be written is dropped, not retried while closing
    abandon();
  }
  ORVANE_THROW(VQException("Could not " + std::string(what) + " file '" + path_ + "': " + std::strerror(error),
                           VQ_ERROR_FILE));
}

}  // namespace orvane
