#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AtomicFile;

// One output file of the writers, buffered in memory so that a line costs no system call, and
// counting its bytes itself so that the size is known without asking the file system.
// A file opened to replace (`Mode::replace`) is written through an `AtomicFile` and takes the
// place of the former file only when `close` has flushed and synced it: a failed or abandoned
// write leaves the former file, or nothing, in place (the former file's mode and links are
// kept). A file opened to append is written in place; a failed write cuts it back to the
// length it had when opened, so no torn line is left for the next append to continue.
// Every failure to open, write, sync or close throws `VQException` with the path and the
// system's error text; after a throw the file is closed (a temporary one removed).
class OutputFile {
 public:
  enum class Mode {
    replace,  // write a new file that replaces the one at the path when closed
    append,   // add to the file at the path, creating it when missing
  };

  OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes an open file; a failure is logged, not thrown. Call `close` to learn of failures.
  ~OutputFile();

  // Opens `path`; the file must not be open. Throws `VQException` when it cannot be opened.
  void open(const std::string& path, Mode mode);

  bool isOpen() const { return fd_ >= 0; }

  // Appends `text` (buffered; a text larger than the buffer goes to the system at once, after
  // what is buffered, so that it is not copied). The file must be open.
  void write(std::string_view text) {
    if (buffer_.size() - used_ < text.size()) return writeUnbuffered(text);
    text.copy(buffer_.data() + used_, text.size());
    used_ += text.size();
  }
  void put(char c) {
    if (used_ == buffer_.size()) makeRoom(1);
    buffer_[used_++] = c;
  }

  // Room for at least `n` more bytes at `cursor()`; `advance` commits what was put there.
  char* reserve(std::size_t n) {
    if (buffer_.size() - used_ < n) makeRoom(n);
    return buffer_.data() + used_;
  }
  void advance(std::size_t n) { used_ += n; }

  // Bytes in the file, the buffered ones included: for an appended file its size at opening
  // plus what was written since.
  std::uint64_t position() const { return base_ + used_; }

  // Hands the buffered bytes to the system.
  void flush();

  // Flushes, syncs a replacing file and gives it its name, and closes. Nothing when closed.
  void close();

  // Closes without throwing: an appended file keeps what could be flushed (cut back to its
  // length at opening when that fails), a replacing file is removed. For the unwinding path
  // after another error.
  void abandon() noexcept;

  const std::string& path() const { return path_; }

 private:
  void makeRoom(std::size_t n);
  [[noreturn]] void fail(const char* what, int error);

  // `write` of a text that does not fit behind the buffered bytes.
  void writeUnbuffered(std::string_view text);
  // Hands `used_` bytes to the system; the error number of a failed write, else 0.
  int writeBuffer() noexcept;
  // Hands `size` bytes at `data` to the system, behind `base_` bytes, and counts them in
  // `base_` as far as they went; the error number of a failed write, else 0.
  int writeAll(const char* data, std::size_t size) noexcept;
  // Cuts an appended file back to its length at opening.
  void cutBack() noexcept;

  int fd_ = -1;
  Mode mode_ = Mode::append;
  std::string path_;
  std::unique_ptr<AtomicFile> replacement_;  // the file being written, when replacing
  std::uint64_t openedSize_ = 0;             // an appended file's length when opened
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t base_ = 0;  // bytes already handed to the system, or present before opening
};

}  // namespace orvane
