#include "mat/mat_interface.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <vector>

#include "files/save_file_base.hpp"
#include "foundation/exceptions.hpp"
#include "mat/mat_elements.hpp"
#include "mat/mattree.hpp"
#include "nodes/core_node_tree.hpp"

namespace orvane {

namespace {

constexpr std::size_t kMaxPathUnits = 260;
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

std::size_t utf16Length(const std::string& text) { return utf8ToUtf16(text).size(); }

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  ORVANE_THROW(VQException("Could not " + what + " MAT file '" + path + "': " + std::strerror(error) + "."));
}

// A stream buffer over a file descriptor: 1 MiB of buffer, larger writes passed straight on.
// The first failure is kept and reported by `finish`.
class FileWriteBuffer final : public std::streambuf {
 public:
  explicit FileWriteBuffer(int fd) : fd_(fd), buffer_(kWriteBuffer) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

  std::uint64_t written() const { return written_ + static_cast<std::uint64_t>(pptr() - pbase()); }
  int error() const { return error_; }

  // Hands the buffered bytes to the system; false after a failure.
  bool drain() {
    const bool ok = put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto count = static_cast<std::size_t>(n);
    if (count <= static_cast<std::size_t>(epptr() - pptr())) {
      std::memcpy(pptr(), s, count);
      pbump(static_cast<int>(n));
      return n;
    }
    if (!drain()) return 0;
    if (count < buffer_.size()) {
      std::memcpy(pptr(), s, count);
      pbump(static_cast<int>(n));
      return n;
    }
    return put(s, count) ? n : 0;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool put(const char* data, std::size_t n) {
    if (error_ != 0) return false;
    while (n > 0) {
      const ssize_t done = ::write(fd_, data, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data += done;
      n -= static_cast<std::size_t>(done);
      written_ += static_cast<std::uint64_t>(done);
    }
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
  int error_ = 0;
};

// A file being written under a temporary name beside its final path; removed unless committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    std::string pattern = finalPath_ + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) fail("create", finalPath_, errno);
    path_ = pattern;
    ::fchmod(fd_, 0644);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }

  // Closes the file and gives it its final name, replacing a file of that name.
  void commit() {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) fail("write", finalPath_, errno);
    if (::rename(path_.c_str(), finalPath_.c_str()) != 0) fail("create", finalPath_, errno);
    committed_ = true;
  }

 private:
  std::string finalPath_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

void writeMATHeader(std::ostream& out) {
  char header[128];
  std::memset(header, ' ', 124);
  static constexpr char kText[] = "MATLAB 5.0 MAT-file, Created by duDIZU";
  std::memcpy(header, kText, sizeof kText - 1);
  header[124] = 0x00;
  header[125] = 0x01;
  header[126] = 'I';
  header[127] = 'M';
  out.write(header, sizeof header);
}

MATInterface::MATInterface(std::string directory, std::string fileName, std::uint64_t directoryNumber,
                           std::uint64_t fileNumber)
    : directory_(std::move(directory)),
      fileName_(std::move(fileName)),
      directoryNumber_(directoryNumber),
      fileNumber_(fileNumber) {}

void MATInterface::setDirectoryNumber(std::uint64_t number) {
  if (number == directoryNumber_) return;
  directoryNumber_ = number;
  fileNumber_ = 0;
  totalBytes_ = 0;
}

std::int64_t MATInterface::save(const CoreNodeTree& tree) {
  if (directory_.empty()) ORVANE_THROW(VQException("MAT save refused: no save directory is set."));
  // Everything that can fail on the data fails here, before the file system is touched.
  const auto root = nodeTreeToMAT(tree);
  root->clearNestedNames(0);
  root->updateByteCounts();

  const std::string directoryPath = directory_ + "/" + makeNumberedDirectoryName(fileName_, directoryNumber_);
  std::filesystem::create_directories(std::filesystem::path(directoryPath));
  const std::string filePath =
      (std::filesystem::path(directoryPath) / makeNumberedFileName(fileName_, fileNumber_, "mat")).string();
  if (utf16Length(filePath) > kMaxPathUnits) ORVANE_THROW(VQAPIException("Too long path string '" + filePath + "'."));

  TemporaryFile file(filePath);
  FileWriteBuffer buffer(file.fd());
  std::ostream out(&buffer);
  writeMATHeader(out);
  root->serializeTopLevel(out);
  if (!out || !buffer.drain()) fail("write", filePath, buffer.error() != 0 ? buffer.error() : EIO);
  const std::uint64_t size = buffer.written();
  file.commit();

  totalBytes_ += size;
  bytesWritten_ = totalBytes_;
  ++fileNumber_;
  return 1;
}

}  // namespace orvane
