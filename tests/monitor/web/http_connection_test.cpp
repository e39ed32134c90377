// HTTP connections of the web server over a real socket: what stays open, what ends, and that a
// request body never runs as a request of its own.

#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace orvane::brevixmon::testing {
namespace {

class HttpConnection : public ServerFixture {
 protected:
  void SetUp() override { startServer(); }

  void connect(tcp::socket& socket) const {
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
  }

  // Everything the server sends until it closes the connection; throws after ten seconds.
  static std::string readToEnd(boost::asio::io_context& io, tcp::socket& socket) {
    std::string received;
    beast::error_code error;
    bool done = false;
    boost::asio::async_read(socket, boost::asio::dynamic_buffer(received),
                            [&](beast::error_code result, std::size_t) {
                              error = result;
                              done = true;
                            });
    awaitCompletion(io, socket, done);
    return received;
  }

  static int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

TEST_F(HttpConnection, ServesSeveralRequestsOnOneConnection) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  connect(socket);
  const std::string twoRequests =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(twoRequests));
  const std::string answers = readToEnd(io, socket);
  EXPECT_EQ(countOf(answers, "HTTP/1.1 200 OK"), 1) << answers;
  EXPECT_EQ(countOf(answers, "HTTP/1.1 205 Reset Content"), 1) << answers;
}

TEST_F(HttpConnection, AnUnreadBodyEndsTheConnectionInsteadOfRunningAsARequest) {
  const std::string hidden = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const char* target : {"/lab9/wiring", "/"}) {
    SCOPED_TRACE(target);
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect(socket);
    const std::string request = std::string("POST ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
    boost::asio::write(socket, boost::asio::buffer(request));
    const std::string answers = readToEnd(io, socket);
    EXPECT_EQ(countOf(answers, "HTTP/1.1 "), 1) << answers;
    EXPECT_EQ(answers.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0U) << answers;
  }
}

TEST_F(HttpConnection, StopEndsIdleConnections) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  connect(socket);
  const std::string answer = exchangeByHand(io, socket, "GET /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 205 Reset Content\r\n", 0), 0U) << answer;
  // The connection now waits for the next request; stopping the server ends it.
  stopServer();
  EXPECT_EQ(readToEnd(io, socket), "");
}

}  // namespace
}  // namespace orvane::brevixmon::testing
