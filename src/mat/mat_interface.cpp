#include "mat/mat_interface.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "files/save_file_base.hpp"
#include "foundation/atomic_file.hpp"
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

// A stream buffer over the file being written: 1 MiB of buffer, larger writes passed straight
// on. The first failure is kept and thrown again by `drain`.
class FileWriteBuffer final : public std::streambuf {
 public:
  explicit FileWriteBuffer(AtomicFile& file) : file_(file), buffer_(kWriteBuffer) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  std::uint64_t written() const { return written_ + static_cast<std::uint64_t>(pptr() - pbase()); }

  // Hands the buffered bytes to the system; rethrows the first failure of a write.
  void drain() {
    if (!put(pbase(), static_cast<std::size_t>(pptr() - pbase()))) std::rethrow_exception(error_);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    if (!tryDrain()) return traits_type::eof();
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
    if (!tryDrain()) return 0;
    if (count < buffer_.size()) {
      std::memcpy(pptr(), s, count);
      pbump(static_cast<int>(n));
      return n;
    }
    return put(s, count) ? n : 0;
  }

  int sync() override { return tryDrain() ? 0 : -1; }

 private:
  bool tryDrain() {
    const bool ok = put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
  }

  // The stream layer swallows exceptions of a stream buffer: the failure is kept here.
  bool put(const char* data, std::size_t n) {
    if (error_) return false;
    try {
      file_.write(std::string_view(data, n));
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
    written_ += n;
    return true;
  }

  AtomicFile& file_;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
  std::exception_ptr error_;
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

  std::uint64_t size = 0;
  try {
    AtomicFile file(filePath);
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FileWriteBuffer buffer(file);
    std::ostream out(&buffer);
    writeMATHeader(out);
    root->serializeTopLevel(out);
    buffer.drain();
    size = buffer.written();
    file.commit();
  } catch (const FileReplaceException& e) {
    fail(e.stage() == FileReplaceException::Stage::write ? "write" : "create", filePath, e.errorNumber());
  }

  totalBytes_ += size;
  bytesWritten_ = totalBytes_;
  ++fileNumber_;
  return 1;
}

}  // namespace orvane
