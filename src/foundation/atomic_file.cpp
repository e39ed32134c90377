#include "foundation/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "foundation/result_codes.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;

const char* stageText(FileReplaceException::Stage stage) {
  switch (stage) {
    case FileReplaceException::Stage::open: return "open";
    case FileReplaceException::Stage::write: return "write";
    case FileReplaceException::Stage::commit: return "replace";
  }
  return "write";
}

// A name no other writer of the folder picks: the target's name hidden behind a dot, the
// process and a per-process counter, and a random part against a reused process number.
fs::path temporaryNameFor(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + "." + std::to_string(random() % 1000000) + ".tmp";
  return target.parent_path() / name;
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FileReplaceException::FileReplaceException(Stage stage, const fs::path& path, int errorNumber)
    : VQException("Could not " + std::string(stageText(stage)) + " file '" + path.string() +
                      "': " + std::strerror(errorNumber),
                  VQ_ERROR_FILE),
      stage_(stage),
      errorNumber_(errorNumber) {}

fs::path resolveLinkTarget(const fs::path& path) {
  fs::path current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length < 0) ORVANE_THROW(FileReplaceException(FileReplaceException::Stage::open, path, errno));
    text.resize(static_cast<std::size_t>(length));
    const fs::path next(text);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  ORVANE_THROW(FileReplaceException(FileReplaceException::Stage::open, path, ELOOP));
}

AtomicFile::AtomicFile(const fs::path& path) : path_(path), target_(resolveLinkTarget(path)) {
  struct stat former {};
  const bool exists = ::stat(target_.c_str(), &former) == 0;
  // Replacing is writing: a file the caller may not write stays refused.
  if (exists && ::access(target_.c_str(), W_OK) != 0) fail(FileReplaceException::Stage::open, errno);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = temporaryNameFor(target_);
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    fail(FileReplaceException::Stage::open, error);
  }
  if (exists && S_ISREG(former.st_mode) && ::fchmod(fd_, former.st_mode & 07777) != 0)
    fail(FileReplaceException::Stage::open, errno);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(FileReplaceException::Stage::write, errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void AtomicFile::commit() {
  if (fd_ < 0) fail(FileReplaceException::Stage::commit, EBADF);
  if (::fsync(fd_) != 0) fail(FileReplaceException::Stage::write, errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(FileReplaceException::Stage::write, errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(FileReplaceException::Stage::commit, errno);
  temporary_.clear();
  syncFolder(target_.parent_path());
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void AtomicFile::fail(FileReplaceException::Stage stage, int error) {
  discard();
  ORVANE_THROW(FileReplaceException(stage, path_, error));
}

void replaceFile(const fs::path& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace orvane
