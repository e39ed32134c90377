#pragma once

// Files that can be read only once, as a shell makes them (a named pipe that `printf ... > pipe &`
// writes, standard input through a link), and the watchdog of a test that reads them: a reader
// that opened such a file a second time would wait for a writer that never comes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::sequencer::testing {

// What a test's child may take before the watchdog ends it: its reads take milliseconds, and a
// sanitizer build on two busy cores many times that, far below this.
inline constexpr unsigned kReadOnceWatchdogSeconds = 60;

// Writes `content` to `fd` and closes it; with `endless`, writes it again and again until the
// reader closes its end.
inline void writeAndClose(int fd, const std::string& content, bool endless) {
  do {
    for (std::size_t at = 0; at < content.size();) {
      const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      at += static_cast<std::size_t>(n);
    }
  } while (endless);
  ::close(fd);
}

// Makes a named pipe at `path` and a writer that opens it once (waiting for a reader), writes
// `content` (again and again, with `endless`) and closes it. For a child process, which ends
// without joining the writer.
inline void servePipeOnce(const std::filesystem::path& path, std::string content, bool endless = false) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  std::thread([path, content = std::move(content), endless] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0) writeAndClose(fd, content, endless);
  }).detach();
}

// Gives `content` once on this process's standard input, a pipe whose writer closes it after the
// text, and makes `link` a symbolic link to "/dev/stdin". For a child process.
inline void serveStandardInputOnce(const std::filesystem::path& link, std::string content) {
  int ends[2];
  if (::pipe(ends) != 0 || ::dup2(ends[0], STDIN_FILENO) < 0) throw std::runtime_error("pipe failed");
  ::close(ends[0]);
  std::filesystem::create_symlink("/dev/stdin", link);
  std::thread([fd = ends[1], content = std::move(content)] { writeAndClose(fd, content, false); }).detach();
}

// Runs `check` in a child process that SIGALRM ends after kReadOnceWatchdogSeconds, and expects it
// to answer true: a read that hangs fails the test instead of hanging it. A writer whose reader
// went away is told so by its write, not by a signal that ends the child.
inline void expectInWatchedChild(const std::function<bool()>& check) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        ::alarm(kReadOnceWatchdogSeconds);
        const bool passed = check();
        std::cerr.flush();
        std::_Exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace orvane::sequencer::testing
