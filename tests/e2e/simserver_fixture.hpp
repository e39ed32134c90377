#pragma once

// The simserver program as a GoogleTest fixture: one server that the tests of a suite share (or
// one per test), the scenario files they serve, and what the server recorded of the requests.
// It needs nothing of the project's libraries, so the tests of every layer can stand on it; the
// module tests' fixture (tests/modules/framework/simserver_module_fixture.hpp) is built on it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simserver_process.hpp"

namespace orvane::test {

// The text of the scenario file at `path`.
inline std::string scenarioFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A test fixture with a simserver to talk to. With ServerScope::suite (the default) the first
// test of a suite starts the server and every further test of the suite is served by it, as it
// was left; it stops after the suite's last test, so no suite finds what another left behind.
// A test that names another scenario or other options than the running server's gets a fresh
// server on them. With ServerScope::test every test gets a fresh server that stops with it, for
// suites whose tests change the server beyond what they could put back.
class SimServerTest : public ::testing::Test {
 public:
  static void TearDownTestSuite() { running() = {}; }

 protected:
  // Whom a server serves.
  enum class ServerScope { suite, test };

  // scenarioJson: the scenario to serve, or empty for the built-in one. extraArgs: further
  // options, such as "--capnp-port 0". Throws, failing the test, when the server does not start.
  explicit SimServerTest(const std::string& scenarioJson = {}, ServerScope scope = ServerScope::suite,
                         const std::vector<std::string>& extraArgs = {})
      : scope_(scope) {
    Running& server = running();
    const bool same = server.process && server.scenario == scenarioJson && server.extraArgs == extraArgs;
    if (scope == ServerScope::suite && same) return;
    server = {};  // the former server stops before the next one starts
    server.process = std::make_unique<SimServerProcess>(scenarioJson, 0, extraArgs);
    server.scenario = scenarioJson;
    server.extraArgs = extraArgs;
  }

  // The sessions and modules of the derived fixture are gone by now: the server stops last.
  ~SimServerTest() override {
    if (scope_ == ServerScope::test) running() = {};
  }

  static SimServerProcess& server() { return *running().process; }
  // The server's binary-message port on 127.0.0.1.
  static std::uint16_t port() { return server().port(); }

 private:
  struct Running {
    std::unique_ptr<SimServerProcess> process;
    std::string scenario;
    std::vector<std::string> extraArgs;
  };
  // One per test program: suites follow one another, never interleave.
  static Running& running() {
    static Running server;
    return server;
  }

  ServerScope scope_;
};

// The sets (and syncs) the server recorded since its records were last reset, in order, read
// through `session` (a session or connection to the server).
template <class Session>
nlohmann::json recordedSets(Session& session) {
  return nlohmann::json::parse(session.getString("/sim/requests/sets"));
}

// How many requests of `kind` ("get", "set", "subscribe", ...) on `path` the server counted
// since its records were last reset.
template <class Session>
int recordedRequests(Session& session, const std::string& path, const std::string& kind) {
  const nlohmann::json counts = nlohmann::json::parse(session.getString("/sim/requests/counts"));
  if (!counts.contains(path) || !counts.at(path).contains(kind)) return 0;
  return counts.at(path).at(kind).get<int>();
}

// A plain TCP connection to `port` on 127.0.0.1, for tests that speak raw bytes to one of the
// server's listeners; -1 when it cannot be made. The caller closes it.
inline int rawConnection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first `size` bytes that arrive on `fd`; fewer when the peer closes or the read fails first.
inline std::string receiveBytes(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, bytes.data() + got, size - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace orvane::test
