#pragma once

// A program run by a test: started with its standard output and error going to files, which
// the test reads while the program runs and after it ended. Killed (SIGKILL) and reaped when
// destroyed while still running, and killed as well when the test program ends without
// destroying it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/eventually.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/tied_child.hpp"

namespace orvane::test {

class ChildProcess {
 public:
  // Starts `args[0]` (a path, or a name looked up on PATH) with the other arguments.
  explicit ChildProcess(const std::vector<std::string>& args) {
    orvane::testing::ChildStreams streams;
    streams.input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    streams.output = ::open(outFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    streams.error = ::open(errFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto closeStreams = [&streams] {
      for (const int fd : {streams.input, streams.output, streams.error}) {
        if (fd >= 0) ::close(fd);
      }
    };
    if (streams.input < 0 || streams.output < 0 || streams.error < 0) {
      closeStreams();
      throw std::runtime_error("cannot open the standard streams of " + args.at(0));
    }
    try {
      pid_ = orvane::testing::spawnTiedChild(args, streams, true);
    } catch (...) {
      closeStreams();
      throw;
    }
    closeStreams();
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `limit` for the program to end; its exit code (128 + the signal when a signal
  // ended it), or nothing when it still runs.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    orvane::testing::eventually([this] { return reaped(); }, limit, std::chrono::milliseconds(10));
    return exitCode_;
  }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // The program's process id; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // Waits up to ten seconds until the standard error holds `text` `count` times; false if not.
  bool waitForError(const std::string& text, std::size_t count = 1) const {
    return orvane::testing::eventually([&] { return occurrences(err(), text) >= count; }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(10));
  }

  std::string out() const { return read(outFile()); }
  std::string err() const { return read(errFile()); }

  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }

 private:
  std::string outFile() const { return (directory_.path() / "out").string(); }
  std::string errFile() const { return (directory_.path() / "err").string(); }

  // True once the program has ended, its exit code then kept.
  bool reaped() {
    if (exitCode_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Removed only after the destructor has reaped the program, which may still be writing into it.
  orvane::testing::TempDirectory directory_{"child-output"};
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

}  // namespace orvane::test
