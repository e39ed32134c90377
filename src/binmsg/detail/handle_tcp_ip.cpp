#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>

#include "binmsg/detail/tcp_transport.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::detail {

void HandleTcpIp::connect(const boost::asio::ip::tcp::endpoint& endpoint,
                          std::chrono::milliseconds timeout) {
  socket.open(endpoint.protocol());
  // The loopback fast path of other platforms has no counterpart here: the kernel's loopback
  // is already short, and a platform without the path says nothing about it.
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  socket.set_option(boost::asio::socket_base::reuse_address(true));

  boost::system::error_code result = boost::asio::error::would_block;
  socket.async_connect(endpoint, [&result](const boost::system::error_code& error) { result = error; });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (result == boost::asio::error::would_block) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      close();
      while (result == boost::asio::error::would_block && runOneFor(std::chrono::milliseconds(100)) != 0) {
      }
      ORVANE_THROW(VQSocketException("Connection attempt timed out"));
    }
    runOneFor(deadline - now);
  }
  if (result) ORVANE_THROW(VQSocketException(result.message()));
}

std::size_t HandleTcpIp::pollOne() {
  // The context stops whenever it runs out of work; the next transfer needs it running.
  if (io.stopped()) io.restart();
  return io.poll_one();
}

std::size_t HandleTcpIp::poll() {
  if (io.stopped()) io.restart();
  return io.poll();
}

std::size_t HandleTcpIp::runOneFor(std::chrono::steady_clock::duration timeout) {
  if (io.stopped()) io.restart();
  return io.run_one_for(timeout);
}

void HandleTcpIp::close() noexcept {
  boost::system::error_code ignored;
  if (!socket.is_open()) return;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace orvane::detail
