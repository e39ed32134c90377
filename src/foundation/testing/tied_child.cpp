#include "foundation/testing/tied_child.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::testing {
namespace {

// The steps of a start that can fail, as the child reports them.
enum class Step : int { pipe, fork, tie, network, placement, streams, exec };

const char* describe(Step step) {
  switch (step) {
    case Step::pipe: return "no pipe for the start";
    case Step::fork: return "fork failed";
    case Step::tie: return "no parent-death signal";
    case Step::network: return "the caller's network namespace could not be entered";
    case Step::placement: return "the caller's processors could not be taken";
    case Step::streams: return "its standard streams could not be set";
    case Step::exec: return "exec failed";
  }
  return "failed";
}

// One start, handed from a caller to the spawning thread and back.
struct Request {
  const std::vector<std::string>* args = nullptr;
  ChildStreams streams;
  bool searchPath = false;
  sigset_t mask{};
  // The caller's network namespace (a thread may have one of its own), or -1 when it cannot be
  // told; the child enters it when it is not the spawning thread's.
  int network = -1;
  bool enterNetwork = false;
  // The processors the caller may run on (a benchmark places its load generators so), and
  // whether they could be read.
  cpu_set_t processors{};
  bool placed = false;
  pid_t pid = -1;
  Step failedStep = Step::exec;
  int error = 0;  // errno of the failed step; 0 when the child runs
};

// In the child: reports the failed step and its errno through `report` and exits.
[[noreturn]] void fail(int report, Step step) {
  const int failure[2] = {static_cast<int>(step), errno};
  (void)!::write(report, failure, sizeof failure);
  ::_exit(127);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(const Request& request, char* const* argv, pid_t parent, int report) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report, Step::tie);
  // A parent that ended before the tie was made sends no signal any more: end now instead.
  if (::getppid() != parent) ::_exit(127);
  if (request.enterNetwork && ::setns(request.network, CLONE_NEWNET) != 0) fail(report, Step::network);
  if (request.placed && ::sched_setaffinity(0, sizeof request.processors, &request.processors) != 0) {
    fail(report, Step::placement);
  }
  const int sources[] = {request.streams.input, request.streams.output, request.streams.error};
  for (int target = 0; target < 3; ++target) {
    const int source = sources[target];
    if (source == ChildStreams::kInherit) continue;
    // dup2 onto itself would keep the close-on-exec flag the caller's descriptor may carry.
    const int done = source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target);
    if (done < 0) fail(report, Step::streams);
  }
  ::sigprocmask(SIG_SETMASK, &request.mask, nullptr);
  if (request.searchPath) {
    ::execvpe(argv[0], argv, environ);
  } else {
    ::execve(argv[0], argv, environ);
  }
  fail(report, Step::exec);
}

// Forks and execs one child; fills in the request's pid or its failure.
void launch(Request& request) {
  // Everything the child needs is made before the fork.
  struct stat callers {};
  struct stat own {};
  request.enterNetwork = request.network >= 0 && ::fstat(request.network, &callers) == 0 &&
                         ::stat("/proc/thread-self/ns/net", &own) == 0 &&
                         (callers.st_ino != own.st_ino || callers.st_dev != own.st_dev);
  std::vector<char*> argv;
  for (const std::string& arg : *request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    request.failedStep = Step::pipe;
    request.error = errno;
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(request, argv.data(), parent, report[1]);
  const int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    request.failedStep = Step::fork;
    request.error = forkError;
    return;
  }
  // End of file without a report: the exec closed the child's end, the program runs.
  int failure[2] = {0, 0};
  ssize_t n = 0;
  do {
    n = ::read(report[0], failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    request.failedStep = static_cast<Step>(failure[0]);
    request.error = failure[1] != 0 ? failure[1] : ECHILD;
    return;
  }
  request.pid = pid;
}

// Linux sends a child its parent-death signal when the *thread* that forked it ends, not when
// its process does; a server started by a test's worker thread would die with that thread. So
// every child is forked by one thread that lives as long as the process and blocks every signal
// (a signal for the process is never handled on it). Never destroyed: it runs until the process
// ends, and its children's signal comes with that end. What a child would have had from its
// caller's thread and not from this one, it is given: the caller's signal mask, network
// namespace (a test that made a namespace of its own starts its servers inside it) and
// processors (a benchmark that placed its load generators starts its servers beside them).
class Spawner {
 public:
  // The spawner of this process. A process forked from one that had a spawner has not got its
  // thread (a fork copies the forking thread only) and makes a spawner of its own.
  static Spawner& get() {
    static std::mutex guard;
    static Spawner* instance = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(guard);
    if (instance == nullptr || owner != ::getpid()) {
      instance = new Spawner();  // deliberately never deleted, see above
      owner = ::getpid();
    }
    return *instance;
  }

  // Has the spawning thread carry out `request`; returns when it has.
  void start(Request& request) {
    std::lock_guard caller(callers_);
    std::unique_lock lock(mutex_);
    pending_ = &request;
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
    pending_ = nullptr;
  }

 private:
  Spawner() {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { run(); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ != nullptr && !done_; });
      launch(*pending_);
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex callers_;  // one start at a time
  std::mutex mutex_;    // guards the two below
  std::condition_variable changed_;
  Request* pending_ = nullptr;
  bool done_ = false;
};

}  // namespace

pid_t spawnTiedChild(const std::vector<std::string>& args, const ChildStreams& streams, bool searchPath) {
  if (args.empty()) throw std::runtime_error("cannot start a program without a name");
  Request request;
  request.args = &args;
  request.streams = streams;
  request.searchPath = searchPath;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &request.mask);
  request.network = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  request.placed = ::sched_getaffinity(0, sizeof request.processors, &request.processors) == 0;
  Spawner::get().start(request);
  if (request.network >= 0) ::close(request.network);
  if (request.pid < 0) {
    throw std::runtime_error("cannot start " + args[0] + ": " + describe(request.failedStep) + " (" +
                             std::strerror(request.error) + ")");
  }
  return request.pid;
}

}  // namespace orvane::testing
