// ends_with_a_server HELPER ENDING: a test program in small that dies while its simserver runs.
// It starts the server through one of the tests' helpers (HELPER: "process" for
// SimServerProcess, "program" for SimServerProgram, "piped" for the program run through
// PipedProcess), prints "server PID PORT", and ends without stopping it (ENDING: "abort",
// "kill" for SIGKILL, "throw" for an exception nobody catches, "exit" for an exit that runs no
// destructor of the helper). Its standard error goes where its standard output goes, as under a
// test runner that reads both through one pipe, so the server holds that pipe as well.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "piped_process.hpp"
#include "simserver_process.hpp"
#include "simserver_program.hpp"

namespace {

// The helpers, never destroyed (nothing stops the server but the tie, not even an exit's
// destructors of statics), and reachable from here so that a leak check at exit passes them.
orvane::test::SimServerProcess* process = nullptr;
orvane::test::SimServerProgram* program = nullptr;
orvane::test::PipedProcess* piped = nullptr;

[[noreturn]] void end(const std::string& ending) {
  if (ending == "kill") ::raise(SIGKILL);
  if (ending == "throw") throw std::runtime_error("nobody catches this");
  if (ending == "exit") std::exit(3);
  std::abort();
}

int usage() {
  std::fprintf(stderr, "usage: ends_with_a_server process|program|piped abort|kill|throw|exit\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string helper = argv[1];
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  // An abort leaves no core file behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);

  pid_t pid = -1;
  unsigned port = 0;
  if (helper == "process") {
    process = new orvane::test::SimServerProcess();
    pid = process->pid();
    port = process->port();
  } else if (helper == "program") {
    program = new orvane::test::SimServerProgram("", {"--port", "0"});
    pid = program->process().pid();
    port = program->port();
  } else if (helper == "piped") {
    piped = new orvane::test::PipedProcess({SIMSERVER_PROGRAM, "--port", "0"});
    const std::string marker = "simserver listening on ";
    std::string line;
    while (line.rfind(marker, 0) != 0) line = piped->readLine(std::chrono::seconds(30));
    pid = piped->pid();
    port = static_cast<unsigned>(std::stoul(line.substr(line.rfind(':') + 1)));
  } else {
    return usage();
  }
  // The server logs into the same pipe, a line in more than one write at times: this line goes in
  // one write of its own, opened by a line feed, so that it stands on a line of its own even when
  // it lands inside one of the server's.
  char line[64];
  const int length = std::snprintf(line, sizeof line, "\nserver %d %u\n", static_cast<int>(pid), port);
  (void)!::write(STDOUT_FILENO, line, static_cast<std::size_t>(length));
  end(argv[2]);
}
