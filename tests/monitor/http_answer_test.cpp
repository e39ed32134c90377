// What the web server answers a request, decided without a connection: the Host and Origin checks
// of a wiring change.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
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

}  // namespace
}  // namespace orvane::brevixmon::web
