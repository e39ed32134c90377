// The brevix-monitor-server program end to end: its command line, its HTTP answers over real
// TCP (asked with curl), and its shutdown on SIGTERM with websockets open.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "web_client.hpp"

namespace orvane::brevixmon {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using orvane::test::ChildProcess;
using testing::WsClient;

constexpr const char* kHelp =
    "Syntax: brevix-monitor-server [options] config(s)\n"
    "\n"
    "Specify one or more configurations by passing the paths to\n"
    "config files and/or directories that contain config files.\n"
    "\n"
    "  -h [ --help ]                Produce help message\n"
    "  -a [ --addr ] arg (=0.0.0.0) The address on which the server should listen\n"
    "  -p [ --port ] arg (=9005)    The port on which the server should listen\n"
    "  -r [ --resdir ] arg          The resource directory to serve single page \n"
    "                               application files from (<dir-of-exe>/res by \n"
    "                               default)\n"
    "  -w [ --wiringdir ] arg       The directory where the wiring files are stored \n"
    "                               (<dir-of-exe>/wiring by default)\n"
    "  --log-level arg (=status)    Set the log level (trace:0, debug:1, info:2, \n"
    "                               status:3, warning:4, error:5, fatal:6)\n"
    "  --allowed-host arg           A further host name or address under which \n"
    "                               browsers may reach the server, on any port \n"
    "                               (repeatable)\n"
    "  --max-connections arg (=512) The largest number of open connections, HTTP and\n"
    "                               websocket together\n";

class MonitorProgram : public ::testing::Test {
 protected:
  MonitorProgram() {
    fs::create_directories(root_ / "res");
    fs::create_directories(root_ / "wiring");
    write("res/index.html", "<!doctype html><title>monitor</title>");
    write("res/app.js", "console.log(1);");
    write("res/favicon.ico", std::string("\0\0\1\0", 4));
    write("res/style.css", "body{}");
    write("res/upper.JS", "x");
    write("secret.js", "secret");
    write("lab1.json",
          R"({"host":"127.0.0.1","port":1,"slug":"lab1","racks":[[{"height":1,"width":1,"devtype":"KORAX4","devid":"dev1234"}]]})");
  }
  void write(const std::string& file, const std::string& content) const {
    std::ofstream(root_ / file, std::ios::binary) << content;
  }

  std::vector<std::string> command(std::vector<std::string> args) const {
    args.insert(args.begin(), MONITOR_PROGRAM);
    return args;
  }

  // Starts the program on 127.0.0.1 and a free port and returns that port.
  uint16_t start(ChildProcess& program) const {
    const std::string marker = "Listening on 127.0.0.1:";
    EXPECT_TRUE(program.waitForError(marker)) << program.err();
    const std::string err = program.err();
    const auto at = err.find(marker);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(err.substr(at + marker.size())));
  }

  // curl's argument for a request body read from a file of the test folder.
  std::string fileBody(const std::string& file) const { return std::string("@").append((root_ / file).string()); }

  std::vector<std::string> serving(const fs::path& wiring) const {
    return command({"-a", "127.0.0.1", "-p", "0", "-r", (root_ / "res").string(), "-w", wiring.string(),
                    (root_ / "lab1.json").string()});
  }

  orvane::testing::TempDirectory folder_{"monitor-program"};
  const fs::path root_ = folder_.path();
};

TEST_F(MonitorProgram, HelpIsPrintedWithoutLookingAtConfigurations) {
  ChildProcess program(command({"-h", "/no/such/system.json", "/no/such/dir"}));
  EXPECT_EQ(program.wait(), 0);
  EXPECT_THAT(program.out(), EndsWith(kHelp));
  EXPECT_EQ(program.err(), "");
}

TEST_F(MonitorProgram, BadStartsReportTheErrorAndExitWithOne) {
  fs::create_directories(root_ / "systems");
  write("systems/a.json", R"({"host":"127.0.0.1","port":1,"slug":"a","racks":[]})");
  write("systems/notes.txt", "not a configuration");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A refused further name, and what is wrong with it.
  const auto badHost = [](const std::string& value, const std::string& why) {
    return "the argument ('" + value + "') for option '--allowed-host' is invalid: " + why;
  };
  const std::string url = "a URL is no host: give the host alone, with or without its port (proxy.lab:8080)";
  const std::string port = "a port is a decimal number 0 to 65535";
  const std::string ipv4 =
      "a name whose last label is a number is taken for an IPv4 address, which is four decimal numbers 0 to 255 "
      "(10.0.0.5)";
  const std::string leadingZeros =
      "an IPv4 address is written without leading zeros, as browsers send it (a browser reads 010 as the octal "
      "number 8)";
  const std::string wildcardAddress = "a wildcard address names no host: give a name or an address of this machine";
  const std::vector<Case> cases = {
      {{"--log-level", "9"}, "the argument ('9') for option '--log-level' is invalid"},
      {{"--log-level", "verbose"}, "the argument ('verbose') for option '--log-level' is invalid"},
      {{"-p", "abc"}, "the argument ('abc') for option '--port' is invalid"},
      {{"--bogus"}, "unrecognised option '--bogus'"},
      {{"-h", "--bogus"}, "unrecognised option '--bogus'"},
      {{(root_ / "missing.json").string()},
       "Cannot open configuration file " + (root_ / "missing.json").string() + " (No such file or directory)."},
      {{"--max-connections", "0"}, "the argument ('0') for option '--max-connections' is invalid"},
      // A further name that no Host header could name stops the start before anything is
      // loaded or listened on (a program that went on would listen on a port of its own), and
      // the refusal says what is wrong with it.
      {{"--allowed-host", "http://url.lab/", "-a", "127.0.0.1", "-p", "0", (root_ / "missing.json").string()},
       badHost("http://url.lab/", url)},
      {{"--allowed-host", "proxy.lab", "--allowed-host=proxy.lab/", "-a", "127.0.0.1", "-p", "0"},
       badHost("proxy.lab/", "a path is no part of a host: give the host alone (proxy.lab)")},
      {{"--allowed-host", "user@proxy.lab", "-a", "127.0.0.1", "-p", "0"},
       badHost("user@proxy.lab", "give the host alone, without the user information before '@'")},
      {{"--allowed-host", "*.lab", "-a", "127.0.0.1", "-p", "0"},
       badHost("*.lab", "a wildcard names no host: give each name in an --allowed-host of its own")},
      {{"--allowed-host", "proxy.lab:http", "-a", "127.0.0.1", "-p", "0"}, badHost("proxy.lab:http", port)},
      {{"--allowed-host", "[::1]:99999", "-a", "127.0.0.1", "-p", "0"}, badHost("[::1]:99999", port)},
      {{"--allowed-host", "[fe80::2]8080", "-a", "127.0.0.1", "-p", "0"},
       badHost("[fe80::2]8080", "only a port may follow the ']' of an IPv6 address, after a colon ([fe80::1]:8080)")},
      {{"--allowed-host", "fe80::1%eth0", "-a", "127.0.0.1", "-p", "0"},
       badHost("fe80::1%eth0", "an IPv6 address has no zone here, as clients leave it out of Host: give fe80::1")},
      {{"--allowed-host", "b\xc3\xbc"
                          "cher.lab",
        "-a", "127.0.0.1", "-p", "0"},
       badHost("b\xc3\xbc"
               "cher.lab",
               "a host name is ASCII here: give an international name in its xn-- form, as browsers send it")},
      {{"--allowed-host", "proxy..lab", "-a", "127.0.0.1", "-p", "0"},
       badHost("proxy..lab",
               "a host name is labels of letters, digits, '-' and '_', of 1 to 63 characters each and 253 in all, "
               "separated by dots")},
      {{"--allowed-host", "", "-a", "127.0.0.1", "-p", "0"},
       badHost("", "an empty value names no host: give a host name or address, with or without a port (proxy.lab, "
                   "proxy.lab:8080, [fe80::1]:8080)")},
      {{"--allowed-host", "0.0.0.0", "-a", "127.0.0.1", "-p", "0"}, badHost("0.0.0.0", wildcardAddress)},
      {{"--allowed-host", "[::]", "-a", "127.0.0.1", "-p", "0"}, badHost("[::]", wildcardAddress)},
      // Nor does a client send an IPv4 address in another spelling than four decimal numbers:
      // browsers send the dotted form of "10.1" or "0x0a.0.0.5", and refuse "256.1.1.1".
      {{"--allowed-host", "10.1", "-a", "127.0.0.1", "-p", "0"}, badHost("10.1", ipv4)},
      {{"--allowed-host", "10.0.0.010", "-a", "127.0.0.1", "-p", "0"}, badHost("10.0.0.010", leadingZeros)},
      {{"--allowed-host", "192.168.001.010", "-a", "127.0.0.1", "-p", "0"},
       badHost("192.168.001.010", leadingZeros)},
      {{"--allowed-host", "0x0a.0.0.5", "-a", "127.0.0.1", "-p", "0"}, badHost("0x0a.0.0.5", ipv4)},
      {{"--allowed-host", "256.1.1.1", "-a", "127.0.0.1", "-p", "0"}, badHost("256.1.1.1", ipv4)},
      {{(root_ / "systems").string()},
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - "
       "invalid literal; last read: 'no'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ChildProcess program(command(c.args));
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.err(), "Error: " + c.error + "\n");
  }
}

TEST_F(MonitorProgram, FailedListenExitsWithOne) {
  boost::asio::io_context io;
  testing::tcp::acceptor taken(io, testing::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string port = std::to_string(taken.local_endpoint().port());
  ChildProcess program(command({"-a", "127.0.0.1", "-p", port, "-r", (root_ / "res").string()}));
  EXPECT_EQ(program.wait(), 1);
  EXPECT_THAT(program.err(), HasSubstr("[error] Failed to listen on 127.0.0.1:" + port + "."));
}

TEST_F(MonitorProgram, AnswersEveryRouteOverHttp) {
  ChildProcess program(serving(root_ / "wiring"));
  const std::string base = "http://127.0.0.1:" + std::to_string(start(program));
  write("bad-utf8.txt", "{\"name\":\"\xff\"}");
  write("too-large.txt", std::string(1048577, 'x'));

  struct Case {
    std::vector<std::string> request;  // curl arguments before the URL
    std::string path;
    std::string answer;  // "<status> <content type>", or "no answer"
    std::string body;
  };
  const std::string html = "200 text/html; charset=utf-8";
  const std::string index = "<!doctype html><title>monitor</title>";
  const std::string notFound = "404 text/plain; charset=utf-8";
  const std::string evil = "Origin: http://evil.example";
  // A name not the monitor's own gets nothing, a file of the page or a wiring document alike.
  const std::string foreignHost = "403 text/plain; charset=utf-8";
  const std::string foreignHostText = "The request's Host is not a name of this server.\n";
  const std::vector<Case> cases = {
      {{}, "/", html, index},
      {{}, "/systems/lab1", html, index},
      {{}, "/ws", html, index},
      {{}, "/a/b/wiring", html, index},
      {{}, "/app.js?v=2", "200 text/javascript; charset=utf-8", "console.log(1);"},
      {{}, "/favicon.ico", "200 image/vnd.microsoft.icon", std::string("\0\0\1\0", 4)},
      {{}, "/style.css", "200 ", "body{}"},
      {{}, "/upper.JS", "200 ", "x"},
      {{}, "/missing.js", notFound, ""},
      {{"--path-as-is"}, "/../secret.js", notFound, ""},
      {{"-X", "HEAD"}, "/", notFound, ""},
      {{"-X", "POST"}, "/", notFound, ""},
      {{"-X", "PUT"}, "/", "no answer", ""},
      {{"-X", "DELETE"}, "/", "no answer", ""},
      {{}, "/lab1/wiring", "205 ", ""},
      {{}, "/lab9/wiring", notFound, ""},
      {{"--data-binary", "x"}, "/lab9/wiring", notFound, ""},
      {{"-X", "DELETE"}, "/lab9/wiring", notFound, ""},
      {{"--data-binary", "not json"}, "/lab1/wiring", "200 ", ""},
      {{"--data-binary", "not json"}, "/lab1/wiring", "200 ", ""},
      {{}, "/lab1/wiring", "200 application/json; charset=utf-8", "not json"},
      {{"-H", "Host: evil.example"}, "/lab1/wiring", foreignHost, foreignHostText},
      {{"-H", "Host: evil.example:80"}, "/", foreignHost, foreignHostText},
      {{"--http1.0", "-H", "Host:"}, "/lab1/wiring", foreignHost, foreignHostText},
      {{"-H", "Host:"}, "/lab1/wiring", "400 text/plain; charset=utf-8", "The request has no Host header.\n"},
      {{"-H", "Host: localhost"}, "/lab1/wiring", "200 application/json; charset=utf-8", "not json"},
      {{"-H", "Transfer-Encoding: identity", "--data-binary", "[]"}, "/lab1/wiring", "400 text/plain; charset=utf-8",
       "The request's Transfer-Encoding does not end in a single chunked: its length is unknown.\n"},
      // The stored text again: read whole from its chunks, it is not written a second time.
      {{"-H", "Transfer-Encoding: chunked", "--data-binary", "not json"}, "/lab1/wiring", "200 ", ""},
      {{"-H", evil, "--data-binary", "[]"}, "/lab1/wiring", "403 ", ""},
      {{"-H", evil, "-X", "DELETE"}, "/lab1/wiring", "403 ", ""},
      {{"--data-binary", fileBody("bad-utf8.txt")}, "/lab1/wiring", "400 ", ""},
      {{"--data-binary", fileBody("too-large.txt")}, "/lab1/wiring", "413 ", ""},
      {{}, "/lab1/wiring", "200 application/json; charset=utf-8", "not json"},
      {{"-H", "Origin: " + base, "--data-binary", "[1]"}, "/lab1/wiring", "200 ", ""},
      {{"-X", "DELETE"}, "/lab1/wiring", "200 ", ""},
      {{}, "/lab1/wiring", "205 ", ""},
      {{"-X", "DELETE"}, "/lab1/wiring", "200 ", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> curl = {"curl", "-s", "-o", (root_ / "body").string(), "-w", "%{http_code} %{content_type}"};
    curl.insert(curl.end(), c.request.begin(), c.request.end());
    curl.push_back(base + c.path);
    SCOPED_TRACE(::testing::PrintToString(curl));
    fs::remove(root_ / "body");
    ChildProcess client(curl);
    const auto exitCode = client.wait();
    if (c.answer == "no answer") {
      EXPECT_EQ(exitCode, 52);  // curl: the server closed the connection without a reply
      continue;
    }
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(client.out(), c.answer);
    std::ifstream bodyFile(root_ / "body", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bodyFile), {}), c.body);
  }
  // The same text stored twice is written once.
  EXPECT_EQ(ChildProcess::occurrences(program.err(), "Wiring for lab1 updated."), 2U);
  EXPECT_EQ(ChildProcess::occurrences(program.err(), "Wiring for lab1 removed."), 1U);
}

TEST_F(MonitorProgram, FurtherNamesAreServedOnAnyPortAndNamedAtStart) {
  std::vector<std::string> args = serving(root_ / "wiring");
  args.insert(args.begin() + 1, {"--allowed-host", "Proxy.Lab:8080", "--allowed-host", "[fe80::1]", "--allowed-host",
                                 "fd00:0:0:0:0:0:0:77", "--allowed-host", "[2001:DB8:0::0:1]:8080", "--allowed-host",
                                 "proxy.lab."});
  ChildProcess program(args);
  const uint16_t port = start(program);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_THAT(program.err(), HasSubstr("Allowed host names besides the server's own, on any port: proxy.lab, "
                                       "[fe80::1], [fd00::77], [2001:db8::1]."));
  struct Case {
    std::string host;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"proxy.lab", "200"},
      {"Proxy.Lab:8080", "200"},
      {"proxy.lab:9005", "200"},
      {"[fe80::1]", "200"},
      {"[FE80::1]:8080", "200"},
      {"evil.example", "403"},
      {"proxy.lab.evil.example:8080", "403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ChildProcess get({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: " + c.host, base + "/"});
    EXPECT_EQ(get.wait(), 0);
    EXPECT_EQ(get.out(), c.status);
  }
  // An address's URL as a user types it, with the Host that curl makes of it; the connection
  // goes to the program whatever the URL names.
  struct UrlCase {
    std::string url;
    std::string status;
  };
  const std::vector<UrlCase> urls = {
      {"http://[fd00::77]:8080/", "200"},
      {"http://[FD00:0:0:0:0:0:0:77]/", "200"},
      {"http://[2001:db8::1]/", "200"},
      {"http://[2001:db8:0:0:0:0:0:2]/", "403"},
  };
  for (const UrlCase& c : urls) {
    SCOPED_TRACE(c.url);
    ChildProcess get({"curl", "-s", "-g", "-o", "/dev/null", "-w", "%{http_code}", "--connect-to",
                      "::127.0.0.1:" + std::to_string(port), c.url});
    EXPECT_EQ(get.wait(), 0);
    EXPECT_EQ(get.out(), c.status);
  }
}

TEST_F(MonitorProgram, WiringThatCannotBeWrittenIsForbidden) {
  ChildProcess program(serving(root_ / "no-such-dir"));
  const std::string base = "http://127.0.0.1:" + std::to_string(start(program));
  ChildProcess post({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary", "{}", base + "/lab1/wiring"});
  EXPECT_EQ(post.wait(), 0);
  EXPECT_EQ(post.out(), "403");
  ChildProcess get({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/lab1/wiring"});
  EXPECT_EQ(get.wait(), 0);
  EXPECT_EQ(get.out(), "205");
}

TEST_F(MonitorProgram, SigtermClosesEveryWebsocketThenStops) {
  ChildProcess program(command({"-a", "127.0.0.1", "-p", "0", "-r", (root_ / "res").string()}));
  const uint16_t port = start(program);
  WsClient first(port);
  WsClient second(port);
  ASSERT_TRUE(program.waitForError(" opened.", 2)) << program.err();

  program.signal(SIGTERM);
  EXPECT_EQ(first.readUntilClosed(), testing::websocket::close_code::going_away);
  EXPECT_EQ(second.readUntilClosed(), testing::websocket::close_code::going_away);
  EXPECT_EQ(program.wait(), 0);

  const std::string err = program.err();
  EXPECT_THAT(err, HasSubstr("Loaded 0 configuration(s)."));
  EXPECT_EQ(ChildProcess::occurrences(err, "] Client connection from 127.0.0.1 closed."), 2U);
  const auto lastClose = err.rfind(" closed.");
  const auto stop = err.find("] Stop listening.");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(lastClose, stop);
}

}  // namespace
}  // namespace orvane::brevixmon
