// What the web server answers a request, decided without a connection: the Host check of every
// request, the Origin check of a wiring change, and the refusal of a body whose end the server
// would not find where the client put it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <gtest/gtest.h>

#include "config.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "http_answer.hpp"
#include "monitor.hpp"
#include "web_sessions.hpp"

namespace orvane::brevixmon::web {
namespace {

namespace fs = std::filesystem;

using Headers = std::vector<std::pair<http::field, std::string>>;

Request wiringPost(const Headers& headers, std::string body) {
  Request request(http::verb::post, "/lab1/wiring", 11);
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = std::move(body);
  request.prepare_payload();
  return request;
}

TEST(AllowedOrigin, OneHostAndAtMostOneOriginNamingIt) {
  const ServerState state;
  const struct {
    const char* name;
    Headers headers;
    bool allowed;
  } cases[] = {
      {"host alone", {{http::field::host, "localhost:9005"}}, true},
      {"host and its origin", {{http::field::host, "localhost:9005"}, {http::field::origin, "http://localhost:9005"}}, true},
      {"no host", {}, false},
      {"foreign host", {{http::field::host, "evil.example:9005"}}, false},
      {"foreign origin", {{http::field::host, "localhost:9005"}, {http::field::origin, "http://evil.example"}}, false},
      {"a second, foreign host",
       {{http::field::host, "localhost:9005"}, {http::field::host, "evil.example:9005"}}, false},
      {"the same host twice", {{http::field::host, "localhost:9005"}, {http::field::host, "localhost:9005"}}, false},
      {"a second, foreign origin",
       {{http::field::host, "localhost:9005"},
        {http::field::origin, "http://localhost:9005"},
        {http::field::origin, "http://evil.example"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allowedOrigin(state, wiringPost(c.headers, "{}")), c.allowed);
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A wiring change whose request names a second host or origin is refused before its body is
// stored: the wiring file keeps its content.
TEST(AnswerRequest, AWiringChangeWithASecondHostOrOriginLeavesTheWiringFile) {
  const orvane::testing::TempDirectory folder;
  const fs::path wiringFile = folder.path() / "lab1.json";
  std::ofstream(wiringFile, std::ios::binary) << "stored";
  boost::asio::io_context loop;
  const std::vector<Config> configs{Config{"127.0.0.1", 1, "lab1", {}}};
  ServerState state;
  state.monitor = std::make_unique<Monitor>(loop, folder.path(), configs);

  const Headers refused[] = {
      {{http::field::host, "localhost:9005"}, {http::field::host, "evil.example:9005"}},
      {{http::field::host, "localhost:9005"},
       {http::field::origin, "http://localhost:9005"},
       {http::field::origin, "http://evil.example:9005"}},
  };
  for (const Headers& headers : refused) {
    const HttpAnswer answer = answerRequest(state, wiringPost(headers, "changed"), true);
    EXPECT_EQ(answer.step, HttpAnswer::Step::respond);
    EXPECT_EQ(answer.status, http::status::forbidden);
    EXPECT_EQ(readFile(wiringFile), "stored");
  }

  const HttpAnswer stored = answerRequest(state, wiringPost({{http::field::host, "localhost:9005"}}, "changed"), true);
  EXPECT_EQ(stored.status, http::status::ok);
  EXPECT_EQ(readFile(wiringFile), "changed");
}

// A server state with one system, "lab1", whose wiring is stored, a resource folder with the
// page's files, and the loopback names as its own.
class Answers : public ::testing::Test {
 protected:
  static constexpr const char* kStored = R"({"cables":["stored"]})";

  Answers() {
    fs::create_directories(folder_.path() / "res");
    std::ofstream(folder_.path() / "res" / "index.html", std::ios::binary) << "<!doctype html>";
    std::ofstream(folder_.path() / "res" / "app.js", std::ios::binary) << "app();";
    std::ofstream(lab1File(), std::ios::binary) << kStored;
    state_.resourceDirectory = folder_.path() / "res";
    state_.monitor = std::make_unique<Monitor>(loop_, folder_.path(), configs_);
  }

  fs::path lab1File() const { return folder_.path() / "lab1.json"; }

  // The answer to `raw` as the server reads it: the header first, then the body only when the
  // answer asks for it.
  HttpAnswer answer(const std::string& raw) {
    http::request_parser<http::string_body> parser;
    beast::error_code error;
    std::size_t used = parser.put(boost::asio::buffer(raw), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(parser.is_header_done());
    HttpAnswer result = answerRequest(state_, parser.get(), parser.is_done());
    if (result.step != HttpAnswer::Step::readBody) return result;
    while (!parser.is_done() && used < raw.size()) {
      const std::size_t more = parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), error);
      if (error || more == 0) break;
      used += more;
    }
    EXPECT_TRUE(parser.is_done()) << error.message();
    return answerWiringBody(state_, parser.get());
  }

  const orvane::testing::TempDirectory folder_{"http-answer"};
  boost::asio::io_context loop_;
  const std::vector<Config> configs_{Config{"127.0.0.1", 1, "lab1", {}}};
  ServerState state_;
};

// A name the server does not know as its own gets nothing of it: no file of the page, no wiring
// document, no change; the connection ends after the refusal. Its own names get every route.
TEST_F(Answers, OnlyRequestsSentToOneOfTheServersNamesAreServed) {
  struct Case {
    const char* name;
    std::string request;
    int status;  // 0: closed without an answer
    std::string body;
  };
  const std::string foreign = "Host: evil.example:9005\r\n";
  const std::string forbidden = "The request's Host is not a name of this server.\n";
  const std::vector<Case> cases = {
      {"wiring read", "GET /lab1/wiring HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"page", "GET / HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"a page's route", "GET /systems/lab1 HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"script", "GET /app.js HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"missing file", "GET /missing.js HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"unknown system", "GET /lab9/wiring HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"HEAD", "HEAD / HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"POST outside the wiring", "POST / HTTP/1.1\r\n" + foreign + "Content-Length: 2\r\n\r\n{}", 403, forbidden},
      {"wiring change", "POST /lab1/wiring HTTP/1.1\r\n" + foreign + "Content-Length: 2\r\n\r\n{}", 403, forbidden},
      {"wiring removal", "DELETE /lab1/wiring HTTP/1.1\r\n" + foreign + "\r\n", 403, forbidden},
      {"a name that ends in one of ours", "GET /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n", 403,
       forbidden},
      {"an empty Host", "GET /lab1/wiring HTTP/1.1\r\nHost:\r\n\r\n", 403, forbidden},
      {"a second, foreign Host", "GET /lab1/wiring HTTP/1.1\r\nHost: localhost\r\n" + foreign + "\r\n", 403,
       forbidden},
      {"HTTP/1.1 without Host", "GET /lab1/wiring HTTP/1.1\r\n\r\n", 400, "The request has no Host header.\n"},
      {"HTTP/1.0 without Host", "GET /lab1/wiring HTTP/1.0\r\n\r\n", 403, forbidden},
      {"HTTP/1.0 page without Host", "GET / HTTP/1.0\r\n\r\n", 403, forbidden},
      // A method no route takes stays unanswered under every name.
      {"PUT", "PUT / HTTP/1.1\r\n" + foreign + "\r\n", 0, ""},
      // The server's own names, with and without a port.
      {"loopback address", "GET /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, kStored},
      {"localhost with a port", "GET /lab1/wiring HTTP/1.1\r\nHost: LocalHost.:9005\r\n\r\n", 200, kStored},
      {"IPv6 loopback", "GET /app.js HTTP/1.1\r\nHost: [::1]:9005\r\n\r\n", 200, "app();"},
      {"HTTP/1.0 with Host", "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n", 200, "<!doctype html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer a = answer(c.request);
    if (c.status == 0) {
      EXPECT_EQ(a.step, HttpAnswer::Step::close);
      continue;
    }
    ASSERT_EQ(a.step, HttpAnswer::Step::respond);
    EXPECT_EQ(static_cast<int>(a.status), c.status);
    EXPECT_EQ(a.body, c.body);
    // A refusal ends the connection: whatever follows on it is not read as a request.
    EXPECT_EQ(a.closeAfterWrite, c.status >= 400);
    EXPECT_EQ(readFile(lab1File()), kStored);
  }
}

// The body of a request ends where its Content-Length or its final chunked coding says. Any other
// Transfer-Encoding leaves the parser without a body, and the bytes the client sent as the body
// would be read as the next request: the request is refused, nothing is stored, and the
// connection ends.
TEST_F(Answers, ATransferEncodingOtherThanOneChunkedIsRefusedAndEndsTheConnection) {
  struct Case {
    const char* name;
    std::string head;  // the method line and the framing fields
    int status;
  };
  const std::vector<Case> cases = {
      {"identity", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: identity\r\n", 400},
      {"chunked, then identity", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n", 400},
      {"a name that holds chunked", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n", 400},
      {"gzip", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", 400},
      {"chunked twice", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n", 400},
      {"empty", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: \r\n", 400},
      {"identity beside a Content-Length",
       "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 4\r\n", 400},
      {"a read with identity", "GET /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: identity\r\n", 400},
      {"a page read with identity", "GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n", 400},
      {"chunked in HTTP/1.0", "POST /lab1/wiring HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", 400},
      {"gzip before chunked", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
      {"identity, then chunked in a field of its own",
       "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", 501},
      // What is read as the client meant it.
      {"chunked", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 200},
      {"Chunked", "POST /lab1/wiring HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n", 200},
  };
  // The body in the chunked coding; for a refused request the server reads no further.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readFile(lab1File());
    const bool chunked = c.status == 200;
    const std::string body = chunked ? "4\r\n[12]\r\n0\r\n\r\n" : "4\r\n[12]\r\n";
    const HttpAnswer a = answer(c.head + "Host: localhost\r\n\r\n" + body);
    ASSERT_EQ(a.step, HttpAnswer::Step::respond);
    EXPECT_EQ(static_cast<int>(a.status), c.status);
    EXPECT_EQ(a.closeAfterWrite, !chunked);
    EXPECT_EQ(readFile(lab1File()), chunked ? "[12]" : before);
  }
}

}  // namespace
}  // namespace orvane::brevixmon::web
