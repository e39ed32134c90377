#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace orvane::testing {

// Runs `body` in a child process whose files cannot grow beyond `limit` bytes: a write past it
// fails with EFBIG as on a full disk (SIGXFSZ is ignored). Returns the child's exit code: what
// `body` returned, 98 when it threw, 97 when the child did not exit normally. Root can write into
// a read-only folder, so this is how tests running as root meet a failed write.
inline int runWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 97;
}

}  // namespace orvane::testing
