#pragma once

// A scripted TCP peer on 127.0.0.1 for the session tests: it listens on port 0, accepts one
// connection and runs its script with the accepted socket on a thread of its own.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <type_traits>
#include <future>
#include <thread>

#include "binmsg/io_session_raw.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "foundation/testing/eventually.hpp"
#include "test_support.hpp"

namespace orvane::test {

using boost::asio::ip::tcp;

// A signal from the test to its peer's script. The peer gives it at the latest when it is
// destroyed, so a test that fails early never leaves its peer waiting.
class Gate {
 public:
  void open() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  void wait() const { opened_.wait(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::once_flag once_;
};

class TcpPeer {
 public:
  // Listens on address (a loopback address), port 0. The script takes the accepted socket
  // and, optionally, the peer's gate (opened by open()).
  template <class Script>
  explicit TcpPeer(Script script, const std::string& address = "127.0.0.1")
      : address_(address), acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address(address), 0)) {
    port_ = acceptor_.local_endpoint().port();
    done_ = std::async(std::launch::async, [this, script = std::move(script)]() mutable {
      tcp::socket socket(io_);
      acceptor_.accept(socket);
      if (abandoned_) return;
      if constexpr (std::is_invocable_v<Script&, tcp::socket&, const Gate&>) {
        script(socket, gate_);
      } else {
        script(socket);
      }
    });
  }

  // Lets a script that waits on its gate go on.
  void open() { gate_.open(); }

  ~TcpPeer() {
    gate_.open();
    if (!done_.valid()) return;
    if (done_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // The test never connected, or gave up: unblock the accept with a connection of our own.
      abandoned_ = true;
      boost::system::error_code ignored;
      boost::asio::io_context io;
      tcp::socket wake(io);
      wake.connect(endpointAsio(), ignored);
    }
    done_.wait();
  }

  TcpEndpoint endpoint() const { return {address_, port_}; }

  // Waits for the script to end and rethrows what it threw; false when it did not end in time.
  bool finished(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    if (done_.wait_for(timeout) != std::future_status::ready) return false;
    done_.get();
    return true;
  }

 private:
  tcp::endpoint endpointAsio() const { return {boost::asio::ip::make_address(address_), port_}; }

  std::string address_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> abandoned_ = false;
  Gate gate_;
  std::future<void> done_;
};

// A port on 127.0.0.1 with nothing listening on it.
inline TcpEndpoint refusedEndpoint() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  return {"127.0.0.1", port};
}

// Session deadlines far beyond what a loaded machine needs; a deadline test shortens its own.
inline SessionOptions testOptions() {
  SessionOptions options;
  options.connectTimeout = std::chrono::milliseconds(5000);
  options.transferTimeout = std::chrono::milliseconds(5000);
  options.lineTimeout = std::chrono::milliseconds(5000);
  return options;
}

inline void send(tcp::socket& socket, const Bytes& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }

inline Bytes receive(tcp::socket& socket, std::size_t count) {
  Bytes bytes(count);
  boost::asio::read(socket, boost::asio::buffer(bytes));
  return bytes;
}

inline std::string receiveLine(tcp::socket& socket) {
  std::string line;
  char c = 0;
  while (c != '\n') {
    boost::asio::read(socket, boost::asio::buffer(&c, 1));
    line.push_back(c);
  }
  return line;
}

// Runs read rounds until done(queue) holds or thirty seconds pass; false on the deadline.
template <class Done>
bool readUntil(IoSessionRaw& session, MessageQueue& queue, Done done) {
  // A safety net for a peer that never delivers, generous for a loaded sanitizer build.
  return orvane::testing::eventually([&] { return done(queue); }, std::chrono::seconds(30), [&] {
    session.readMessages(queue);
    if (!done(queue)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

}  // namespace orvane::test
