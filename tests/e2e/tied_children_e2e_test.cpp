// The servers a test program starts end with it, however it ends. A small program
// (ends_with_a_server.cpp) starts a simserver through each of the tests' helpers and dies while
// it runs; this test watches it as a test runner watches a test: through one pipe for its
// output and error, which the server inherits. The output must end at once, and the server must
// be gone, killed, not left running.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/eventually.hpp"
#include "foundation/testing/tied_child.hpp"
#include "piped_process.hpp"
#include "simserver_fixture.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// While it lives, orphans of this process's children become this process's children, so that
// the test can reap a server whose parent died and see what ended it.
class Subreaper {
 public:
  Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

// Whether a TCP connection to 127.0.0.1:`port` is taken.
bool accepts(std::uint16_t port) {
  const int fd = test::rawConnection(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// The status of child `pid` once it has ended within `limit`; nothing when it still runs then.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (!testing::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, 10ms)) {
    return std::nullopt;
  }
  return status;
}

TEST(ServersEndWithTheTestProgram, HoweverItEnds) {
  struct Ending {
    const char* name;
    int exitCode;  // as PipedProcess::wait reports it: -1 for a signal
  };
  const Ending endings[] = {{"abort", -1}, {"kill", -1}, {"throw", -1}, {"exit", 3}};
  // A sanitizer build on two busy cores starts a server in a few seconds; a dead program's
  // server goes within a moment. A server that outlived it would hold the pipe for good.
  const auto outputEnds = 20s;
  for (const char* helper : {"process", "program", "piped"}) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(helper) + " " + ending.name);
      const Subreaper subreaper;
      test::PipedProcess program({ENDS_WITH_A_SERVER_PROGRAM, helper, ending.name});
      std::string line;
      while (line.rfind("server ", 0) != 0) line = program.readLine(60s);
      int pid = -1;
      unsigned port = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "server %d %u", &pid, &port), 2) << line;

      const auto start = std::chrono::steady_clock::now();
      program.readLinesToEnd(outputEnds);
      const auto waited = std::chrono::steady_clock::now() - start;
      EXPECT_LT(waited, outputEnds) << "the output stayed open after the program died";
      EXPECT_EQ(program.wait(), ending.exitCode);

      const std::optional<int> status = reap(pid, outputEnds);
      if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ASSERT_TRUE(status.has_value()) << "the server ran on without its test program";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status;
      EXPECT_FALSE(accepts(static_cast<std::uint16_t>(port)));
    }
  }
}

// The tie is to the process, not to the thread that started the server.
TEST(ServersEndWithTheTestProgram, AServerStartedByAThreadThatEndedRunsOn) {
  std::unique_ptr<test::SimServerProcess> server;
  std::thread([&server] { server = std::make_unique<test::SimServerProcess>(); }).join();
  ASSERT_TRUE(server);
  // Were the server tied to that thread, its end would have killed the server within a moment.
  std::this_thread::sleep_for(500ms);
  int status = 0;
  EXPECT_EQ(::waitpid(server->pid(), &status, WNOHANG), 0);
  EXPECT_TRUE(accepts(server->port()));
}

// The network namespace of a process or thread, as its inode number under /proc.
ino_t networkNamespace(const std::string& task) {
  struct stat namespaceFile {};
  return ::stat(("/proc/" + task + "/ns/net").c_str(), &namespaceFile) == 0 ? namespaceFile.st_ino : 0;
}

// A thread that made a network namespace of its own starts its servers inside it, as a test
// that isolates its traffic so expects, though the thread that forks them has none.
TEST(ServersEndWithTheTestProgram, AServerStartsInTheNetworkNamespaceOfItsCaller) {
  // The first start makes the spawning thread, outside the namespace below, as a server of an
  // earlier test would have.
  ::waitpid(testing::spawnTiedChild({"/bin/true"}), nullptr, 0);
  std::string skipped;
  ino_t callers = 0;
  ino_t servers = 0;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("a network namespace cannot be made here (unshare: ") + std::strerror(errno) +
                "); this test needs root, as CI has";
      return;
    }
    callers = networkNamespace("thread-self");
    test::SimServerProcess server;
    servers = networkNamespace(std::to_string(server.pid()));
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_NE(callers, networkNamespace("thread-self"));
  EXPECT_EQ(servers, callers);
}

// A thread placed on some processors starts its servers there, as a benchmark that places its
// load generators apart from what it measures expects.
TEST(ServersEndWithTheTestProgram, AServerRunsOnTheProcessorsOfItsCaller) {
  ::waitpid(testing::spawnTiedChild({"/bin/true"}), nullptr, 0);
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "Skipped: this process may run on one processor only";
  int last = CPU_SETSIZE - 1;
  while (!CPU_ISSET(last, &allowed)) --last;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  cpu_set_t servers;
  CPU_ZERO(&servers);
  std::thread([&] {
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    test::SimServerProcess server;
    ASSERT_EQ(::sched_getaffinity(server.pid(), sizeof servers, &servers), 0);
  }).join();
  EXPECT_TRUE(CPU_EQUAL(&servers, &one)) << "the server may run on " << CPU_COUNT(&servers) << " processors";
}

TEST(ServersEndWithTheTestProgram, AProgramThatCannotStartIsNamed) {
  for (const bool searchPath : {false, true}) {
    try {
      testing::spawnTiedChild({"/no/such/program", "x"}, {}, searchPath);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot start /no/such/program: exec failed (No such file or directory)");
    }
  }
}

}  // namespace
}  // namespace orvane
