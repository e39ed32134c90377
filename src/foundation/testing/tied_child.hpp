#pragma once

// Programs that a test, benchmark or fuzz target starts beside itself (a simulated data server,
// a monitor, a client program), tied to the process that started them: each one is killed
// (SIGKILL) as soon as that process ends, however it ends: a normal exit, an abort, a SIGKILL,
// an uncaught exception, an exit that runs no destructor. A test program that dies mid-test so
// leaves no server running, and none that holds the test runner's output pipe open, which would
// keep the runner waiting for the test's whole time-out before it reports the failure.

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::testing {

// What becomes of a child's standard input, output and error: a descriptor of this process
// that the child gets in its place, or `kInherit` for this process's own.
struct ChildStreams {
  static constexpr int kInherit = -1;

  int input = kInherit;
  int output = kInherit;
  int error = kInherit;
};

// Starts `args[0]` (a path; with `searchPath`, a name without a slash is looked up on PATH)
// with the other arguments, this process's environment and the calling thread's signal mask,
// network namespace and processors, and returns its process id. The child is this process's
// own: reap it with waitpid as any other. No descriptor of this process reaches it but those of
// `streams` and those opened without close-on-exec. Throws std::runtime_error naming the
// program and the reason when it cannot be started.
//
// The tie holds whichever thread calls: a child started by a thread that has ended since lives
// on until this process ends.
pid_t spawnTiedChild(const std::vector<std::string>& args, const ChildStreams& streams = {},
                     bool searchPath = false);

}  // namespace orvane::testing
