#pragma once

// A program a test runs beside itself: started with its arguments, its standard output read
// line by line, its standard input closable, and ended with SIGTERM when destroyed, or with
// SIGKILL when the test program ends without destroying it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/tied_child.hpp"

namespace orvane::test {

class PipedProcess {
 public:
  explicit PipedProcess(const std::vector<std::string>& args) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    output_ = out[0];
    input_ = in[1];
    orvane::testing::ChildStreams streams;
    streams.input = in[0];
    streams.output = out[1];
    try {
      pid_ = orvane::testing::spawnTiedChild(args, streams);
    } catch (...) {
      ::close(out[1]);
      ::close(in[0]);
      closeInput();
      ::close(output_);
      throw;
    }
    ::close(out[1]);
    ::close(in[0]);
  }

  ~PipedProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (output_ >= 0) ::close(output_);
  }

  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // The next line of standard output (without its line feed); throws when none comes within
  // `timeout` or the output ends first.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no line from the child within the time-out: " + pending_);
      }
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the child's output ended: " + pending_);
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The lines until the output ends (or `timeout` passes).
  std::vector<std::string> readLinesToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<std::string> lines;
    try {
      for (;;) lines.push_back(readLine(timeout));
    } catch (const std::runtime_error&) {
    }
    return lines;
  }

  // Writes to standard input.
  void write(const std::string& text) {
    if (input_ >= 0 && ::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("writing to the child failed");
    }
  }

  // Ends standard input: the child reads end of file.
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The child's process id; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // Waits for the child to end; its exit code, or -1 when a signal ended it.
  int wait() {
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  int exitCode_ = -1;
  std::string pending_;
};

}  // namespace orvane::test
