#include <boost/asio/error.hpp>

#include <string>

#include "binmsg/detail/tcp_transport.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane::detail {

void waitAsync(HandleTcpIp& handle, bool& pending, const EventHandleTcpIp& event,
               std::chrono::milliseconds timeout, const char* operation) {
  if (pending) {
    pending = false;
    handle.pollOne();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!event.finished) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        ORVANE_LOG(error) << "Timeout during TCP " << operation << ".";
        handle.close();
        // The aborted transfer completes at once; let it, so nothing refers to the buffer.
        while (!event.finished && handle.runOneFor(std::chrono::milliseconds(100)) != 0) {
        }
        ORVANE_THROW(VQIOInternalException(std::string("Connection closed after a timeout during TCP ") +
                                           operation + "."));
      }
      handle.runOneFor(deadline - now);
    }
  }
  if (event.error) handleError(event.error, operation);
}

void handleError(const boost::system::error_code& error, const char* operation) {
  if (error == boost::asio::error::eof) {
    ORVANE_THROW(VQIOConnectionResetException(
        std::string("Connection lost. Remote error boost::system::errc::no_such_file_or_directory "
                    "during waitAsync() of ") +
        operation + "."));
  }
  if (error == boost::asio::error::connection_reset) {
    ORVANE_THROW(VQIOConnectionResetException(
        "Connection reset by peer. Error boost::asio::error::connection_reset"));
  }
  ORVANE_THROW(VQIOInternalException(std::string("Connection lost. ") + operation + " error " +
                                     std::to_string(error.value()) + " during waitAsync()."));
}

}  // namespace orvane::detail
