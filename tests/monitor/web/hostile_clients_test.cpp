// The web server against clients that try to stall it, exhaust it, reach it under a name that is
// not its own or hide a request inside another: deadlines, the connection cap, running out of
// descriptors, the Host check, the framing of request bodies.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "foundation/testing/descriptor_exhaustion.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/listener_fault.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thread_cpu_time.hpp"
#include "host_allow_list.hpp"
#include "server_fixture.hpp"

namespace orvane::brevixmon::testing {
namespace {

using namespace std::chrono_literals;
using orvane::testing::cpuTimeOf;

class HostileClients : public ServerFixture {
 protected:
  HostileClients() {
    // Short deadlines, so that the tests need not wait long for them.
    options_.limits.headerTimeout = 300ms;
    options_.limits.bodyTimeout = 300ms;
    options_.limits.drainTimeout = 300ms;
    options_.limits.handshakeTimeout = 300ms;
  }

  void connect(tcp::socket& socket) const {
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
  }

  // Everything the server sends until it closes the connection; throws after ten seconds.
  static std::string readToEnd(boost::asio::io_context& io, tcp::socket& socket) {
    std::string received;
    bool done = false;
    boost::asio::async_read(socket, boost::asio::dynamic_buffer(received),
                            [&](beast::error_code, std::size_t) { done = true; });
    awaitCompletion(io, socket, done);
    return received;
  }

  bool answersGet() const { return httpRequest(port(), http::verb::get, "/lab1/wiring").status == 205; }

  // The status lines of `answers`, in order (no body here holds one).
  static std::vector<std::string> statusLines(const std::string& answers) {
    static const std::regex kStatusLine(R"(HTTP/1\.[01] \d{3} [^\r]*\r\n)");
    std::vector<std::string> lines;
    for (std::sregex_iterator at(answers.begin(), answers.end(), kStatusLine), end; at != end; ++at) {
      lines.push_back(at->str().substr(0, at->length() - 2));
    }
    return lines;
  }

  // What the server sends to one connection that writes `request` and then waits; the server
  // must close it within ten seconds.
  std::string exchange(const std::string& request) const {
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect(socket);
    boost::asio::write(socket, boost::asio::buffer(request));
    return readToEnd(io, socket);
  }

  // The stored wiring file of `slug`, or nothing.
  std::optional<std::string> wiringFile(const std::string& slug) const {
    std::ifstream in(wiring() / (slug + ".json"), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(HostileClients, ClientsThatSendTooSlowlyAreClosedWhileOthersAreServed) {
  startServer();
  struct Case {
    const char* name;
    std::string sent;  // written one byte every 50 ms
  };
  const std::vector<Case> cases = {
      {"nothing at all", ""},
      {"a header, slowly", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(40, 'a') + "\r\n\r\n"},
      {"a body, slowly",
       "POST /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect(socket);
    // The trickle writes through the descriptor itself: the socket object belongs to the reading
    // thread, and asio's per-socket state is not shared between threads.
    std::thread trickle([this, fd = socket.native_handle(), &c] {
      const auto sendAll = [fd](const char* data, std::size_t size) {
        while (size > 0) {
          const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
          if (sent <= 0) return false;
          data += sent;
          size -= static_cast<std::size_t>(sent);
        }
        return true;
      };
      // A body can only be sent once the header is complete: that part goes at once.
      const std::size_t headerEnd = c.sent.find("\r\n\r\n");
      const std::size_t atOnce = c.sent.rfind("POST", 0) == 0 ? headerEnd + 4 : 0;
      bool open = sendAll(c.sent.data(), atOnce);
      for (std::size_t i = atOnce; i < c.sent.size() && open; ++i) {
        open = sendAll(&c.sent[i], 1);
        EXPECT_TRUE(answersGet());
        std::this_thread::sleep_for(50ms);
      }
    });
    const std::string answer = readToEnd(io, socket);
    trickle.join();
    // Closed unanswered (or, for the body, without storing it).
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  }
  EXPECT_EQ(httpRequest(port(), http::verb::get, "/lab1/wiring").status, 205);
}

TEST_F(HostileClients, AWebsocketThatNeverAnswersTheClosingHandshakeIsDroppedAtTheDeadline) {
  startServer();
  boost::asio::io_context io;
  tcp::socket socket(io);
  connect(socket);
  const std::string afterAnswer = upgradeByHand(io, socket, "127.0.0.1");
  ASSERT_EQ(afterAnswer.rfind("HTTP/1.1 ", 0), std::string::npos) << afterAnswer;

  // Stopping closes the websocket with 1001; the client reads on but never sends its own close
  // frame, so only the deadline ends the connection, and with it the server's loop.
  server_->requestStop();
  EXPECT_EQ(afterAnswer + readToEnd(io, socket), std::string("\x88\x02\x03\xe9", 4));
  stopServer();
}

TEST_F(HostileClients, ConnectionsBeyondTheCapAreClosedAtOnceAndLogged) {
  options_.limits.maxConnections = 2;
  options_.limits.headerTimeout = 10s;
  orvane::testing::LogCapture log;
  startServer();
  {
    boost::asio::io_context io;
    tcp::socket first(io);
    connect(first);
    WsClient socket(port());
    // Both places are taken: the next connections are closed without an answer.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(httpRequest(port(), http::verb::get, "/").answered);
    EXPECT_EQ(log.count(logging::warning, "Connection limit of 2 reached: refused 1 connection(s)"), 1U);

    // A place frees when a connection ends.
    first.close();
    const bool served = orvane::testing::eventually(
        [&] { return httpRequest(port(), http::verb::get, "/lab1/wiring").status == 205; }, 2s, 10ms);
    EXPECT_TRUE(served);
  }
  stopServer();
}

TEST_F(HostileClients, WithoutDescriptorsTheServerWaitsInsteadOfSpinningAndServesOnceOneFrees) {
  if (const char* why = orvane::testing::descriptorExhaustionUnsupported()) GTEST_SKIP() << why;
  orvane::testing::LogCapture log;
  startServer();
  boost::asio::io_context io;
  tcp::socket socket(io);
  std::chrono::nanoseconds used{};
  {
    orvane::testing::DescriptorExhaustion exhausted;
    // One descriptor for the client's socket; the server finds none for its side.
    exhausted.release(1);
    connect(socket);
    const std::string request = "GET /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    // The warning says the server has met the shortage; the half second after it shows whether
    // it then spins.
    EXPECT_TRUE(orvane::testing::eventually(
        [&] { return log.contains(logging::warning, "Cannot accept connections: "); }, 30s));
    const auto before = cpuTimeOf(thread_);
    std::this_thread::sleep_for(500ms);
    used = cpuTimeOf(thread_) - before;
  }
  // A loop that retried at once would have used the whole half second.
  EXPECT_LT(used, 100ms);
  // Descriptors are free again: the waiting connection is answered.
  EXPECT_EQ(readToEnd(io, socket).rfind("HTTP/1.1 205 Reset Content\r\n", 0), 0U);
  stopServer();
}

TEST_F(HostileClients, AListenerWhoseAcceptKeepsFailingWaitsBetweenAttempts) {
  orvane::testing::LogCapture log;
  startServer();
  ASSERT_TRUE(orvane::testing::failAcceptsOn(port()));
  ASSERT_TRUE(orvane::testing::eventually(
      [&] { return log.contains(logging::warning, "Cannot accept connections: "); }, 30s));
  const auto before = cpuTimeOf(thread_);
  std::this_thread::sleep_for(500ms);
  // A loop that retried at once would have used the whole half second, and warned once only.
  EXPECT_LT(cpuTimeOf(thread_) - before, 100ms);
  EXPECT_EQ(log.count(logging::warning, "Cannot accept connections: "), 1U);
  stopServer();
}

TEST_F(HostileClients, OnlyKnownHostNamesAreServed) {
  options_.allowedHosts = {"monitor.lab.example"};
  startServer();
  const std::string p = std::to_string(port());
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + p, true},
      {"localhost:" + p, true},
      {"LOCALHOST:" + p, true},
      {"[::1]:" + p, true},
      {"127.0.0.1", true},
      {"monitor.lab.example:" + p, true},
      {"Monitor.Lab.Example.:" + p, true},
      // A name rebound to this machine by a foreign site, with its own page as origin.
      {"evil.example:" + p, false},
      {"127.0.0.1.evil.example:" + p, false},
      {"localhost.evil.example", false},
      {"127.0.0.1:" + p + "@evil.example", false},
      {"", false},
      // Only a colon and a port may follow the "]" of an address.
      {"[::1]x" + p, false},
      {"[::1]" + p, false},
      {"[::1]:" + p + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string origin = "http://" + c.host;
    const HttpReply posted = httpRequest(port(), http::verb::post, "/lab1/wiring", "{}", origin, c.host);
    EXPECT_EQ(posted.status, c.allowed ? 200 : 403);
    const HttpReply removed = httpRequest(port(), http::verb::delete_, "/lab1/wiring", {}, std::nullopt, c.host);
    EXPECT_EQ(removed.status, c.allowed ? 200 : 403);
    if (c.allowed) {
      EXPECT_NO_THROW(WsClient(port(), origin, std::nullopt, c.host));
    } else {
      EXPECT_THROW(WsClient(port(), origin, std::nullopt, c.host), beast::system_error);
    }
  }
  // Nor is anything read under a foreign name: a rebound name would make every answer the
  // foreign page's own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(httpRequest(port(), http::verb::get, "/lab1/wiring", {}, std::nullopt, c.host).status,
              c.allowed ? 205 : 403);
    EXPECT_EQ(httpRequest(port(), http::verb::get, "/", {}, std::nullopt, c.host).status, c.allowed ? 200 : 403);
  }
}

// A further name is written as a user has it at hand, from the address bar or a proxy's
// settings: with a port, in capitals, an IPv6 address in brackets or bare and spelt out. It is
// allowed on every port, as the server's own names are, under the spelling clients send, and the
// start names it once, in that spelling.
TEST_F(HostileClients, FurtherNamesAreTakenAsAUserWritesThemAndServedOnAnyPort) {
  options_.allowedHosts = {"Proxy.Lab:8080", "[FE80::2]:8080", "::3", "[fe80::4]", "my_host.lab.", "10.1.2.3:80",
                           "proxy.lab", "fd00:0:0:0:0:0:0:77", "[2001:DB8:0::0:1]:8080", "::ffff:10.1.2.3",
                           "[fd00::77]"};
  orvane::testing::LogCapture log;
  startServer();
  EXPECT_TRUE(log.contains(logging::status,
                           "Allowed host names besides the server's own, on any port: proxy.lab, [fe80::2], [::3], "
                           "[fe80::4], my_host.lab, 10.1.2.3, [fd00::77], [2001:db8::1], [::ffff:a01:203]."));
  const std::string p = std::to_string(port());
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"proxy.lab", true},
      {"proxy.lab:8080", true},
      {"Proxy.Lab:" + p, true},
      {"PROXY.LAB.:1", true},
      {"[fe80::2]", true},
      {"[FE80::2]:" + p, true},
      {"[::3]:80", true},
      {"[fe80::4]:8080", true},
      {"my_host.lab:" + p, true},
      {"10.1.2.3", true},
      {"10.1.2.3:8080", true},
      // An IPv6 address as browsers and curl send it, whatever its spelling on the command line.
      {"[fd00::77]:8080", true},
      {"[fd00::77]", true},
      {"[2001:db8::1]:" + p, true},
      {"[::ffff:a01:203]", true},
      {"[::ffff:10.1.2.3]:8080", true},
      {"[fd00::78]", false},
      // The port was never part of the name, nor is a name that holds an allowed one.
      {"proxy.lab:8080.evil.example", false},
      {"proxy.lab.evil.example:8080", false},
      {"proxy", false},
      {"8080", false},
      {"[fe80::2:8080]", false},
      {"[fe80::2]8080", false},
      {"[fe80::2]x" + p, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string origin = "http://" + c.host;
    EXPECT_EQ(httpRequest(port(), http::verb::get, "/", {}, std::nullopt, c.host).status, c.allowed ? 200 : 403);
    EXPECT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", "{}", origin, c.host).status,
              c.allowed ? 200 : 403);
    if (c.allowed) {
      EXPECT_NO_THROW(WsClient(port(), origin, std::nullopt, c.host));
    } else {
      EXPECT_THROW(WsClient(port(), origin, std::nullopt, c.host), beast::system_error);
    }
  }
}

// A request under a name not the server's own, or without a name, is refused and ends its
// connection: a request pipelined behind it is not answered. Under its own names the connection
// goes on.
TEST_F(HostileClients, UnderAForeignNameNothingIsServedAndTheConnectionEnds) {
  startServer();
  ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", R"({"private":1})").status, 200);
  const std::string own = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string next = "GET /lab1/wiring HTTP/1.1\r\n" + own + "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> answers;
  };
  const std::vector<Case> cases = {
      {"a wiring read", "GET /lab1/wiring HTTP/1.1\r\nHost: evil.example\r\n\r\n", {"HTTP/1.1 403 Forbidden"}},
      {"the page", "GET / HTTP/1.1\r\nHost: evil.example:9005\r\n\r\n", {"HTTP/1.1 403 Forbidden"}},
      {"HTTP/1.1 without Host", "GET /lab1/wiring HTTP/1.1\r\n\r\n", {"HTTP/1.1 400 Bad Request"}},
      {"HTTP/1.0 without Host", "GET /lab1/wiring HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {"HTTP/1.0 403 Forbidden"}},
      {"its own name", "GET /lab1/wiring HTTP/1.1\r\n" + own + "\r\n", {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answers = exchange(c.request + next);
    EXPECT_EQ(statusLines(answers), c.answers) << answers;
    const auto wiringAnswers = answers.find(R"({"private":1})");
    EXPECT_EQ(wiringAnswers != std::string::npos, c.answers.size() == 2) << answers;
  }
}

// A body whose end the server would not find where the client put it could carry a request of
// its own, answered as if the client had sent it: here one that stores the wiring of "empty".
// Every framing the server cannot trust is refused with 400 and ends the connection; the parser
// of the header refuses some of them itself, the server the rest.
TEST_F(HostileClients, ARequestHiddenInABodyIsNeverAnswered) {
  startServer();
  const std::string own = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string hidden =
      "POST /empty/wiring HTTP/1.1\r\n" + own + "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::string post = "POST /lab1/wiring HTTP/1.1\r\n" + own;
  const std::string refused = "HTTP/1.1 400 Bad Request";
  const std::string stored = "HTTP/1.1 200 OK";
  struct Case {
    const char* name;
    std::string request;  // followed by `hidden`
    std::vector<std::string> answers;
    std::string lab1;  // the wiring of "lab1" afterwards
  };
  const std::vector<Case> cases = {
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n", {refused}, "seed"},
      {"chunked, then identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n", {refused}, "seed"},
      {"a name that holds chunked", post + "Transfer-Encoding: xchunked\r\n\r\n", {refused}, "seed"},
      {"identity on a page read", "GET / HTTP/1.1\r\n" + own + "Transfer-Encoding: identity\r\n\r\n", {refused},
       "seed"},
      {"identity, then a Content-Length", post + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n[1,2]",
       {refused}, "seed"},
      {"chunked in HTTP/1.0",
       "POST /lab1/wiring HTTP/1.0\r\n" + own + "Transfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n",
       {"HTTP/1.0 400 Bad Request"}, "seed"},
      // Refused by the parser: a Content-Length beside a chunked coding, in either order, and
      // Content-Length values that differ.
      {"a Content-Length, then chunked",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n", {refused}, "seed"},
      {"chunked, then a Content-Length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n", {refused}, "seed"},
      {"a Content-Length, then identity", post + "Content-Length: 5\r\nTransfer-Encoding: identity\r\n\r\n[1,2]",
       {refused}, "seed"},
      {"two Content-Lengths that differ", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n[1,2] ", {refused},
       "seed"},
      {"a list of two lengths that differ", post + "Content-Length: 5, 6\r\n\r\n[1,2] ", {refused}, "seed"},
      // Lengths that agree say where the body ends: the next request is a request of its own.
      {"two equal Content-Lengths", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n[1,2]", {stored, stored},
       "[1,2]"},
      {"a list of two equal lengths", post + "Content-Length: 5, 5\r\n\r\n[1,3]", {stored, stored}, "[1,3]"},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n5\r\n[1,4]\r\n0\r\n\r\n", {stored, stored}, "[1,4]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", "seed").status, 200);
    ASSERT_EQ(httpRequest(port(), http::verb::delete_, "/empty/wiring").status, 200);
    const std::string answers = exchange(c.request + hidden);
    EXPECT_EQ(statusLines(answers), c.answers) << answers;
    EXPECT_EQ(wiringFile("lab1"), c.lab1);
    EXPECT_EQ(wiringFile("empty"), c.answers.size() == 2 ? std::optional<std::string>("{}") : std::nullopt);
  }
}

TEST(HostHeader, TheHostPartIsTakenOnlyFromAWellFormedValue) {
  struct Case {
    const char* value;
    const char* host;
  };
  const Case cases[] = {
      {"example.org", "example.org"}, {"example.org:80", "example.org"}, {"[::1]:9005", "::1"},
      {"[::1]", "::1"},               {"", ""},                          {"example.org:", ""},
      {"example.org:x", ""},          {"example.org:99999", ""},         {"a:1:2", ""},
      {"[::1]x", ""},                 {"[::1", ""},                      {"a@b:1", "a@b"},
      // Only a colon and a port may follow the "]" of an address.
      {"[::1]x80", ""},               {"[fe80::2]8080", ""},             {"[::1]]", ""},
      {"[::1]:", ""},                 {"[::1]:x", ""},                   {"[::1]:80x", ""},
      {"[::1]:99999", ""},            {"[::1]:-1", ""},                  {"[::1]:0", "::1"},
      {"[::1]:65535", "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(hostOfHostHeader(c.value), c.host);
  }
  HostAllowList list;
  EXPECT_TRUE(list.allows("localhost:1"));
  EXPECT_FALSE(list.allows("a@b:1"));
  list.add("0.0.0.0");
  EXPECT_FALSE(list.allows("0.0.0.0:1"));
  list.add("[fe80::1]");
  EXPECT_TRUE(list.allows("[FE80::1]:9005"));
}

// An address is the same host whatever its spelling: the server's own addresses come as the C
// library writes them (a link-local one with its interface, a dotted IPv4 tail), and clients
// write the same address differently (a browser "[::ffff:a01:203]", curl "[::ffff:10.1.2.3]").
TEST(HostHeader, AnIpv6AddressMatchesInEverySpelling) {
  struct Case {
    const char* added;
    const char* hostHeader;
    bool allowed;
  };
  const Case cases[] = {
      {"fe80::fc:ff:fe00:1%eth0", "[fe80::fc:ff:fe00:1]:9005", true},
      {"::ffff:10.1.2.3", "[::ffff:a01:203]", true},
      {"::ffff:10.1.2.3", "[::ffff:10.1.2.3]:80", true},
      {"::0.2.0.3", "[::2:3]", true},
      {"fd00:0:0:0:0:0:0:77", "[fd00::77]:8080", true},
      {"[fd00::77]", "[FD00:0::0077]", true},
      {"fd00::77", "[fd00::78]", false},
      {"fd00::77", "[fd00::77%25eth0]", false},
      {"fd00::77", "[fd00::77:1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.added) + " / " + c.hostHeader);
    HostAllowList list;
    list.add(c.added);
    EXPECT_EQ(list.allows(c.hostHeader), c.allowed);
  }
}

// A further name is read by readAllowedHost's table: the host it adds, or why it adds none.
TEST(HostHeader, AFurtherAllowedNameIsAHostNameOrAddressWithOrWithoutAPort) {
  struct Case {
    std::string value;
    std::optional<std::string> host;  // nothing: refused
    std::string refusal = {};
  };
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string empty =
      "an empty value names no host: give a host name or address, with or without a port (proxy.lab, "
      "proxy.lab:8080, [fe80::1]:8080)";
  const std::string url = "a URL is no host: give the host alone, with or without its port (proxy.lab:8080)";
  const std::string user = "give the host alone, without the user information before '@'";
  const std::string path = "a path is no part of a host: give the host alone (proxy.lab)";
  const std::string wildcardName = "a wildcard names no host: give each name in an --allowed-host of its own";
  const std::string notAscii =
      "a host name is ASCII here: give an international name in its xn-- form, as browsers send it";
  const std::string unclosed = "the '[' of an IPv6 address has no ']'";
  const std::string afterBracket =
      "only a port may follow the ']' of an IPv6 address, after a colon ([fe80::1]:8080)";
  const std::string port = "a port is a decimal number 0 to 65535";
  const std::string zone = "an IPv6 address has no zone here, as clients leave it out of Host: give ";
  const std::string brackets = "brackets hold an IPv6 address only: give a name or an IPv4 address without them";
  const std::string bracketedNotIpv6 = "brackets hold an IPv6 address, and this is none";
  const std::string notIpv6 = "a value with two colons or more is taken for an IPv6 address, and this is none";
  const std::string wildcardAddress = "a wildcard address names no host: give a name or an address of this machine";
  const std::string hostName =
      "a host name is labels of letters, digits, '-' and '_', of 1 to 63 characters each and 253 in all, "
      "separated by dots";
  const std::string leadingZeros =
      "an IPv4 address is written without leading zeros, as browsers send it (a browser reads 010 as the octal "
      "number 8)";
  const std::string ipv4 =
      "a name whose last label is a number is taken for an IPv4 address, which is four decimal numbers 0 to 255 "
      "(10.0.0.5)";
  const std::vector<Case> cases = {
      // Names, in the form the Host check compares them.
      {"proxy.lab", "proxy.lab"},
      {"Proxy.Lab:8080", "proxy.lab"},
      {"proxy.lab.", "proxy.lab"},
      {"PROXY.LAB.:0", "proxy.lab"},
      {"proxy.lab:65535", "proxy.lab"},
      {"proxy", "proxy"},
      {"my_host.lab", "my_host.lab"},
      {"-x-.lab", "-x-.lab"},
      {"xn--bcher-kva.lab", "xn--bcher-kva.lab"},
      {label63 + ".lab", label63 + ".lab"},
      {name253, name253},
      {name253 + ".", name253},
      // Addresses.
      {"10.1.2.3", "10.1.2.3"},
      {"10.1.2.3:9005", "10.1.2.3"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"[::1]:8080", "::1"},
      {"[FE80::1]", "fe80::1"},
      {"FE80::1:8080", "fe80::1:8080"},  // bare, every group is the address's
      {"10.1.2.3.", "10.1.2.3"},
      {"10.1.2.3.:80", "10.1.2.3"},
      {"0.0.0.1", "0.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      // An IPv6 address as browsers and curl send it: lower case, no leading zeros, the first
      // longest run of two or more zero groups compressed, no dotted tail.
      {"fd00:0:0:0:0:0:0:77", "fd00::77"},
      {"[fd00:0:0::77]:8080", "fd00::77"},
      {"2001:DB8:0::0:1", "2001:db8::1"},
      {"[0fd0:00AB::0001]", "fd0:ab::1"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:0:2:0:0:0:4", "1:0:0:2::4"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"::ffff:10.1.2.3", "::ffff:a01:203"},
      {"[::FFFF:1.2.3.4]:80", "::ffff:102:304"},
      {"::1.2.3.4", "::102:304"},
      {"::2:3", "::2:3"},
      // A number is only the last label of an address: these are names.
      {"10.1.2.lab", "10.1.2.lab"},
      {"0x.lab", "0x.lab"},
      {"lab.0xg", "lab.0xg"},
      {"lab.1a", "lab.1a"},
      // Not a host name or address, each refused with what is wrong with it.
      {"", {}, empty},
      {"http://url.lab/", {}, url},
      {"https://proxy.lab", {}, url},
      {"http://proxy.lab:8080", {}, url},
      {"http://*.lab", {}, url},
      {"user@proxy.lab", {}, user},
      {"user:secret@proxy.lab:8080", {}, user},
      {"url.lab/", {}, path},
      {"proxy.lab/monitor", {}, path},
      {"/", {}, path},
      {"[fe80::1]/", {}, path},
      {"*.lab", {}, wildcardName},
      {"*", {}, wildcardName},
      {"b\xc3\xbc"
       "cher.lab",
       {},
       notAscii},  // browsers send it encoded
      {"b\xc3\xbc"
       "cher.lab:8080",
       {},
       notAscii},
      {"[::1", {}, unclosed},
      {"[::1]x", {}, afterBracket},
      {"[::1]x80", {}, afterBracket},
      {"[fe80::2]8080", {}, afterBracket},
      {"[::1]]", {}, afterBracket},
      {"proxy.lab:", {}, port},
      {"proxy.lab:http", {}, port},
      {"proxy.lab:65536", {}, port},
      {"proxy.lab:-1", {}, port},
      {"[::1]:", {}, port},
      {"[::1]:x", {}, port},
      {"[::1]:80x", {}, port},
      {"[::1]:http", {}, port},
      {"[::1]:99999", {}, port},
      {"10.1.2.3:99999", {}, port},
      {"fe80::1%eth0", {}, zone + "fe80::1"},
      {"[fe80::1%25eth0]", {}, zone + "[fe80::1]"},
      {"[FE80::1%eth0]:8080", {}, zone + "[FE80::1]:8080"},
      {"fe80::g%eth0", {}, notIpv6},
      {"[fe80::1%eth0", {}, unclosed},
      {"[proxy.lab]", {}, brackets},
      {"[10.1.2.3]", {}, brackets},
      {"[]", {}, brackets},
      {"[1:2:3]", {}, bracketedNotIpv6},
      {"[fe80::g]:8080", {}, bracketedNotIpv6},
      {"::1]", {}, notIpv6},
      {"1:2:3", {}, notIpv6},
      {"proxy.lab:80:80", {}, notIpv6},
      {"0.0.0.0", {}, wildcardAddress},
      {"0.0.0.0:9005", {}, wildcardAddress},
      {"0.0.0.0.", {}, wildcardAddress},
      {"::", {}, wildcardAddress},
      {"[::]:9005", {}, wildcardAddress},
      {"[0:0::0]", {}, wildcardAddress},
      {".", {}, hostName},
      {"proxy..lab", {}, hostName},
      {".proxy.lab", {}, hostName},
      {"proxy.lab..", {}, hostName},
      {"proxy lab", {}, hostName},
      {" proxy.lab", {}, hostName},
      {"proxy%lab", {}, hostName},
      {std::string(64, 'a') + ".lab", {}, hostName},
      {name253 + "b", {}, hostName},
      // A name that ends in a number is an IPv4 address to a browser, which sends another
      // spelling in its dotted form and refuses one that is no address.
      {"192.168.001.010", {}, leadingZeros},
      {"10.0.0.010", {}, leadingZeros},
      {"010.0.0.5", {}, leadingZeros},
      {"1.2.3.08", {}, leadingZeros},
      {"00.0.0.0", {}, leadingZeros},
      {"10.1", {}, ipv4},
      {"1.2.3", {}, ipv4},
      {"0x0a.0.0.5", {}, ipv4},
      {"10.0.0.0X5", {}, ipv4},
      {"256.1.1.1", {}, ipv4},
      {"1.2.3.256", {}, ipv4},
      {"1.2.3.4.5", {}, ipv4},
      {"0", {}, ipv4},
      {"10.010", {}, ipv4},
      {"10.1:8080", {}, ipv4},
      {"lab.123", {}, ipv4},
      {"lab.010", {}, ipv4},
      {"lab.0x", {}, ipv4},
      {"lab.0xFF.", {}, ipv4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const AllowedHostReading reading = readAllowedHost(c.value);
    EXPECT_EQ(reading.host, c.host);
    EXPECT_EQ(reading.refusal, c.refusal);
  }
  // A server is not built on a value that no Host header names.
  try {
    (void)HostAllowList::forServer("127.0.0.1", {"proxy.lab", "http://url.lab/"});
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The allowed host 'http://url.lab/' is not a host name or address.");
  }
}

}  // namespace
}  // namespace orvane::brevixmon::testing
