// The simserver program as tests and the demo start it: port 0, the printed line, a signal
// to stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/tied_child.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

// A started simserver with its standard output and error readable.
struct Process {
  pid_t pid = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;

  explicit Process(std::vector<std::string> args) {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    args.insert(args.begin(), SIMSERVER_BINARY);
    orvane::testing::ChildStreams streams;
    streams.output = outPipe[1];
    streams.error = errPipe[1];
    EXPECT_NO_THROW(pid = orvane::testing::spawnTiedChild(args, streams));
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out = ::fdopen(outPipe[0], "r");
    err = ::fdopen(errPipe[0], "r");
  }
  ~Process() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::fclose(out);
    std::fclose(err);
  }

  static std::string line(FILE* f) {
    char buffer[512] = {};
    return std::fgets(buffer, sizeof buffer, f) != nullptr ? buffer : "";
  }
  static std::string all(FILE* f) {
    std::string text;
    for (std::string l = line(f); !l.empty(); l = line(f)) text += l;
    return text;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(SimserverProgram, PrintsItsPortServesAndStopsOnSignals) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Process server({"--port", "0", "--log-level", "4"});
    const std::string first = Process::line(server.out);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, std::regex("simserver listening on 127\\.0\\.0\\.1:([0-9]+)\n")))
        << first;
    test::WireClient client(static_cast<std::uint16_t>(std::stoi(match[1])));
    EXPECT_EQ(client.hello().type, 1);
    client.send(26, 1, std::nullopt);
    EXPECT_EQ(client.receive().type, 27);
    ::kill(server.pid, signal);
    EXPECT_EQ(server.wait(), 0);
  }
}

TEST(SimserverProgram, RejectsBadArgumentsAndScenarioFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("simserver-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bad = (dir / "bad.json").string();
  std::ofstream(bad) << R"({"devices": [{"id": "x"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--port", "0", bad}, "simserver: " + bad + ": devices[0].id: 'x' is not 'dev' followed by digits\n"},
      {{"--port", "0", (dir / "missing.json").string()}, "simserver: " + (dir / "missing.json").string() + ": cannot be opened\n"},
      {{"--port", "70000"}, "simserver: --port must be 0 to 65535\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Process server(c.args);
    EXPECT_EQ(server.wait(), 2);
    EXPECT_EQ(Process::line(server.err), c.error);
    EXPECT_EQ(Process::all(server.out), "");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::sim
