#include <utility>

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http_answer.hpp"
#include "web_sessions.hpp"

namespace orvane::brevixmon::web {

HttpSession::HttpSession(Socket socket, ServerState& state, ConnectionSlot slot)
    : stream_(std::move(socket)), state_(state), slot_(std::move(slot)) {}

void HttpSession::start() { readHeader(); }

void HttpSession::closeWhenIdle() {
  if (reading_) {
    close();
  } else {
    closeAfterWrite_ = true;
  }
}

void HttpSession::readHeader() {
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  reading_ = true;
  // The whole header within the deadline, however slowly its bytes come.
  stream_.expires_after(state_.limits.headerTimeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) { self->onHeader(error); });
}

void HttpSession::onHeader(beast::error_code error) {
  reading_ = false;
  if (error == http::error::body_limit) {
    // The header announced a body above the limit: answer, then stop reading.
    closeAfterWrite_ = true;
    return respond(http::status::payload_too_large);
  }
  if (error && !state_.stopped) {
    if (auto answer = answerHeaderError(error)) return act(std::move(*answer));
  }
  if (error || state_.stopped) return close();
  act(answerRequest(state_, parser_->get(), parser_->is_done()));
}

void HttpSession::act(HttpAnswer answer) {
  switch (answer.step) {
    case HttpAnswer::Step::respond:
      if (answer.closeAfterWrite) closeAfterWrite_ = true;
      return respond(answer.status, answer.contentType, std::move(answer.body));
    case HttpAnswer::Step::readBody:
      stream_.expires_after(state_.limits.bodyTimeout);
      return http::async_read(stream_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code error, std::size_t) { self->onBody(error); });
    case HttpAnswer::Step::upgrade:
      return upgrade();
    case HttpAnswer::Step::close:
      return close();
  }
}

void HttpSession::upgrade() {
  stream_.expires_never();
  auto session = std::make_shared<WebSocketSession>(stream_.release_socket(), state_, std::move(slot_));
  session->start(parser_->release());
}

void HttpSession::onBody(beast::error_code error) {
  if (error == http::error::body_limit) {
    closeAfterWrite_ = true;
    return respond(http::status::payload_too_large);
  }
  if (error) return close();
  act(answerWiringBody(state_, parser_->get()));
}

void HttpSession::respond(http::status status, std::optional<std::string_view> contentType, std::string body) {
  const Request& request = parser_->get();
  response_.emplace(status, request.version());
  if (contentType) response_->set(http::field::content_type, *contentType);
  response_->body() = std::move(body);
  // A body left unread would be taken for the next request.
  const bool keepAlive = request.keep_alive() && parser_->is_done() && !closeAfterWrite_ && !state_.stopped;
  response_->keep_alive(keepAlive);
  response_->prepare_payload();
  // A client that does not take its answer frees its place after the deadline.
  stream_.expires_after(state_.limits.bodyTimeout);
  http::async_write(stream_, *response_,
                    [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                      self->onWritten(error, keepAlive);
                    });
}

void HttpSession::onWritten(beast::error_code error, bool keepAlive) {
  response_.reset();
  if (error) return close();
  if (!keepAlive || closeAfterWrite_) return finish();
  readHeader();
}

// Ends the connection after an answer. Closing a socket with unread request bytes would reset
// the connection and could destroy the answer on its way, so the rest of the request is read
// and dropped (up to the body limit) until the client closes its side. A stopping server does
// not wait for that.
void HttpSession::finish() {
  if (state_.stopped) return close();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(state_.limits.drainTimeout);
  drain(kMaxBodyBytes);
}

void HttpSession::drain(std::size_t allowance) {
  buffer_.consume(buffer_.size());
  reading_ = true;
  stream_.async_read_some(buffer_.prepare(16384),
                          [self = shared_from_this(), allowance](beast::error_code error, std::size_t bytes) {
                            self->reading_ = false;
                            if (error || bytes >= allowance || self->state_.stopped) return self->close();
                            self->drain(allowance - bytes);
                          });
}

void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

}  // namespace orvane::brevixmon::web
