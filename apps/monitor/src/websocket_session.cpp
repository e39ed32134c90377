#include <chrono>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "foundation/logging.hpp"
#include "monitor.hpp"
#include "web_sessions.hpp"

namespace orvane::brevixmon::web {

WebSocketSession::WebSocketSession(Socket socket, ServerState& state, ConnectionSlot slot)
    : stream_(std::move(socket)), state_(state), slot_(std::move(slot)) {
  beast::error_code error;
  const auto peer = stream_.next_layer().remote_endpoint(error);
  if (!error) peer_ = peer.address().to_string();
}

void WebSocketSession::start(http::request<http::string_body> request) {
  // No idle time-out and no pings: a quiet client stays connected. The handshake time-out
  // bounds the upgrade answer and the closing handshake.
  auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeout.handshake_timeout = state_.limits.handshakeTimeout;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  stream_.set_option(timeout);
  stream_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.erase(http::field::server); }));
  stream_.read_message_max(kMaxMessageBytes);
  // Every message goes out as one frame, however long.
  stream_.auto_fragment(false);
  upgradeRequest_ = std::move(request);
  stream_.async_accept(*upgradeRequest_,
                       [self = shared_from_this()](beast::error_code error) { self->onAccepted(error); });
}

void WebSocketSession::onAccepted(beast::error_code error) {
  upgradeRequest_.reset();
  if (error) return;
  if (state_.stopped || !state_.monitor) {
    closing_ = true;
    closed_ = true;
    stream_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    return;
  }
  ORVANE_LOG(status) << "Client connection from " << peer_ << " opened.";
  state_.webSockets.push_back(shared_from_this());
  connection_.emplace(*this, *state_.monitor);
  read();
}

void WebSocketSession::read() {
  stream_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void WebSocketSession::onRead(beast::error_code error) {
  if (error) return onClosed();
  const std::string message = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (!closed_) connection_->onMessage(message, stream_.got_text() ? OpCode::text : OpCode::binary);
  read();
}

void WebSocketSession::sendText(SharedText message) {
  if (closing_ || overflowed_) return;
  if (unsentBytes_ > 0 && unsentBytes_ + message->size() > kMaxUnsentBytes) {
    // The client cannot keep up: rather than let it miss pushes, close it so that it
    // reconnects and starts again from a fresh snapshot. The close runs after the current
    // handler, never inside the signal that is sending.
    overflowed_ = true;
    ORVANE_LOG(warning) << "Client connection from " << peer_ << " cannot keep up; closing it.";
    boost::asio::post(stream_.get_executor(),
                      [self = shared_from_this()] { self->close(websocket::close_code::policy_error); });
    return;
  }
  unsentBytes_ += message->size();
  queue_.push_back(std::move(message));
  if (!writing_) writeNext();
}

void WebSocketSession::writeNext() {
  writing_ = true;
  stream_.text(true);
  stream_.async_write(boost::asio::buffer(*queue_.front()),
                      [self = shared_from_this()](beast::error_code error, std::size_t) { self->onWritten(error); });
}

void WebSocketSession::onWritten(beast::error_code error) {
  writing_ = false;
  unsentBytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (error) {
    queue_.clear();
    unsentBytes_ = 0;
    return;
  }
  if (!queue_.empty()) writeNext();
}

void WebSocketSession::close(websocket::close_code code) {
  onClosed();
  if (closing_) return;
  closing_ = true;
  // Only the frame being written stays: the closing handshake follows it.
  while (queue_.size() > (writing_ ? 1U : 0U)) {
    unsentBytes_ -= queue_.back()->size();
    queue_.pop_back();
  }
  stream_.async_close(code, [self = shared_from_this()](beast::error_code) {});
}

void WebSocketSession::onClosed() {
  if (closed_) return;
  closed_ = true;
  if (connection_) connection_->reset();
  state_.webSockets.remove_if([this](const std::shared_ptr<WebSocketSession>& open) { return open.get() == this; });
  ORVANE_LOG(status) << "Client connection from " << peer_ << " closed.";
}

}  // namespace orvane::brevixmon::web
