#include "binmsg/io_session_raw.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/system_error.hpp>

#include <istream>

#include "binmsg/detail/tcp_transport.hpp"
#include "binmsg/hello_msg.hpp"
#include "binmsg/message_header.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

constexpr const char* kConnectionHelp =
    "Verify that:\n - Server is running;\n - Destination host is reachable;\n - Ports are open "
    "in firewalls;\n - Server OPEN mode is ON.";

void applySocketBufferOptions(boost::asio::ip::tcp::socket& socket) {
  using boost::asio::socket_base;
  socket.set_option(socket_base::send_buffer_size(1048576));
  socket.set_option(socket_base::receive_buffer_size(1048576));
  socket_base::send_buffer_size send;
  socket.get_option(send);
  ORVANE_LOG(debug) << "Send buffer size (SOL_SOCKET/SO_SNDBUF): " << send.value();
  socket_base::receive_buffer_size receive;
  socket.get_option(receive);
  ORVANE_LOG(debug) << "Receive buffer size (SOL_SOCKET/SO_RCVBUF): " << receive.value();
  boost::asio::ip::tcp::no_delay noDelay;
  socket.get_option(noDelay);
  ORVANE_LOG(debug) << "No delay (IPPROTO_TCP/TCP_NODELAY): " << (noDelay.value() ? 1 : 0);
}

}  // namespace

IoSessionRaw::IoSessionRaw(const TcpEndpoint& endpoint, const SessionOptions& options)
    : transport_(std::make_unique<Transport>(options)) {
  try {
    const boost::asio::ip::tcp::endpoint target(boost::asio::ip::make_address(endpoint.address),
                                                endpoint.port);
    ORVANE_LOG(status) << "Opening session: " << target.address().to_string();
    transport_->handle.connect(target, options.connectTimeout);
    applySocketBufferOptions(transport_->handle.socket);
  } catch (const boost::system::system_error& error) {
    ORVANE_LOG(error) << "System error " << error.code().category().name() << ':'
                      << error.code().value() << " (" << error.what()
                      << ") encountered during connection. " << kConnectionHelp;
    ORVANE_THROW(VQSocketException(error.what()));
  } catch (const std::exception&) {
    ORVANE_LOG(error) << "An error encountered during connection. " << kConnectionHelp;
    ORVANE_THROW(VQSocketException());
  }
}

IoSessionRaw::~IoSessionRaw() {
  transport_->handle.close();
  // Let the aborted transfers complete now; their handlers write only to shared records.
  transport_->handle.io.restart();
  transport_->handle.io.poll();
}

bool IoSessionRaw::serverHandshake() {
  extensions_ = sendHelloMsg(*this);
  return extensions_;
}

void IoSessionRaw::readMessages(MessageQueue& queue) { transport_->readRound(queue); }

std::string IoSessionRaw::readLine() {
  detail::HandleTcpIp& handle = transport_->handle;
  const SessionOptions& options = transport_->options;
  boost::asio::streambuf line(options.maxLineLength + 1);
  boost::system::error_code result = boost::asio::error::would_block;
  std::size_t lineLength = 0;
  boost::asio::async_read_until(handle.socket, line, '\n',
                                [&](const boost::system::error_code& error, std::size_t length) {
                                  result = error;
                                  lineLength = length;
                                });
  const auto deadline = std::chrono::steady_clock::now() + options.lineTimeout;
  while (result == boost::asio::error::would_block) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ORVANE_LOG(error) << "Timeout during TCP ReadLine.";
      handle.close();
      while (result == boost::asio::error::would_block &&
             handle.runOneFor(std::chrono::milliseconds(100)) != 0) {
      }
      ORVANE_THROW(VQIOInternalException("Connection closed after a timeout during TCP ReadLine."));
    }
    handle.runOneFor(deadline - now);
  }
  if (result == boost::asio::error::not_found) {
    handle.close();
    ORVANE_THROW(VQIOException("Text line longer than " + std::to_string(options.maxLineLength) +
                               " bytes received. The connection is closed."));
  }
  if (result) throw boost::system::system_error(result, "read_until");
  std::string text(static_cast<const char*>(line.data().data()), lineLength - 1);
  return text;
}

void IoSessionRaw::transfer(const std::uint8_t* bytes, std::size_t count) {
  if (!transport_->current->hasRoom()) flush();
  auto& block = transport_->current->nextBlock();
  block.assign(bytes, bytes + count);
  transport_->current->total += count;
}

void IoSessionRaw::queueMessage(std::uint16_t type, std::uint16_t reference) {
  if (!transport_->current->hasRoom()) flush();
  detail::GatherBufferSessionRaw& gather = *transport_->current;
  const MessageHeader header = MessageHeader::fill(type, reference, messageBuffer_.size());
  header.appendTo(gather.nextBlock());
  gather.total += MessageHeader::size;
  if (!messageBuffer_.empty()) {
    auto& block = gather.nextBlock();
    block.swap(messageBuffer_);
    gather.total += block.size();
  }
  messageBuffer_.clear();
}

void IoSessionRaw::flush() { transport_->flush(); }

bool IoSessionRaw::wouldBlock() {
  transport_->handle.pollOne();
  if (transport_->current->hasRoom()) return false;
  return transport_->other->pendingFlag && !transport_->other->event->finished;
}

bool IoSessionRaw::awaitReceive(std::chrono::milliseconds timeout) { return transport_->awaitReceive(timeout); }

std::size_t IoSessionRaw::receiveBufferCount() const { return transport_->pool.size(); }

std::size_t IoSessionRaw::receiveSize() const { return transport_->receiveSize; }

std::size_t IoSessionRaw::receiveBufferBytes() const {
  std::size_t bytes = 0;
  for (const auto& buffer : transport_->pool) bytes += buffer->bytes.data.capacity();
  return bytes;
}

}  // namespace orvane
