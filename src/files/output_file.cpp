#include "files/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

OutputFile::OutputFile() = default;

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
  openedSize_ = 0;
  if (mode == Mode::append) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("open", errno);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("open", errno);
    base_ = openedSize_ = static_cast<std::uint64_t>(status.st_size);
  } else {
    replacement_ = std::make_unique<AtomicFile>(path);
    fd_ = replacement_->fd();
  }
  if (buffer_.size() < kBufferSize) buffer_.resize(kBufferSize);
}

void OutputFile::makeRoom(std::size_t n) {
  flush();
  if (buffer_.size() < n) buffer_.resize(std::max(n, kBufferSize));
}

void OutputFile::writeUnbuffered(std::string_view text) {
  flush();
  if (text.size() <= buffer_.size()) {
    text.copy(buffer_.data(), text.size());
    used_ = text.size();
    return;
  }
  if (const int error = writeAll(text.data(), text.size()); error != 0) fail("write", error);
}

int OutputFile::writeBuffer() noexcept {
  const int error = writeAll(buffer_.data(), used_);
  used_ = 0;
  return error;
}

int OutputFile::writeAll(const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // What was handed over counts, so that the length stays right for the cut.
      base_ += done;
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  base_ += size;
  return 0;
}

void OutputFile::flush() {
  if (const int error = writeBuffer(); error != 0) fail("write", error);
}

void OutputFile::close() {
  if (!isOpen()) return;
  flush();
  if (mode_ == Mode::replace) {
    fd_ = -1;
    const std::unique_ptr<AtomicFile> file = std::move(replacement_);
    file->commit();
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("close", errno);
}

void OutputFile::cutBack() noexcept {
  if (::ftruncate(fd_, static_cast<off_t>(openedSize_)) == 0) base_ = openedSize_;
}

void OutputFile::abandon() noexcept {
  if (!isOpen()) return;
  if (mode_ == Mode::append) {
    if (writeBuffer() != 0) cutBack();
    ::close(fd_);
  } else {
    replacement_->discard();
    replacement_.reset();
  }
  fd_ = -1;
  used_ = 0;
}

void OutputFile::fail(const char* what, int error) {
  if (fd_ >= 0) {
    used_ = 0;  // what could not be written is dropped, not retried while closing
    if (mode_ == Mode::append) cutBack();
    abandon();
  }
  ORVANE_THROW(VQException("Could not " + std::string(what) + " file '" + path_ + "': " + std::strerror(error),
                           VQ_ERROR_FILE));
}

}  // namespace orvane
