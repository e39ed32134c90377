#include <utility>

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "fs_utility.hpp"
#include "http_routes.hpp"
#include "monitor.hpp"
#include "system.hpp"
#include "web_sessions.hpp"

namespace orvane::brevixmon::web {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";

System* findSystem(const ServerState& state, const std::string& slug) {
  return state.monitor ? state.monitor->findSystem(slug) : nullptr;
}

}  // namespace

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
  if (error || state_.stopped) return close();
  handle();
}

void HttpSession::handle() {
  const Request& request = parser_->get();
  const RouteMatch match = matchRoute(request.method_string(), urlPath(request.target()), websocket::is_upgrade(request));
  switch (match.route) {
    case Route::webSocket:
      return upgrade();
    case Route::serveFile:
      return serveFile();
    case Route::getWiring:
      return getWiring(match.slug);
    case Route::postWiring:
      return postWiring(match.slug);
    case Route::deleteWiring:
      return deleteWiring(match.slug);
    case Route::notFound:
      return respondNotFound();
    case Route::none:
      // No handler takes this method here: no answer, the connection is closed.
      return close();
  }
}

void HttpSession::upgrade() {
  if (!allowedOrigin()) {
    closeAfterWrite_ = true;
    return respond(http::status::forbidden);
  }
  if (!parser_->is_done()) {
    closeAfterWrite_ = true;
    return respond(http::status::bad_request);
  }
  stream_.expires_never();
  auto session = std::make_shared<WebSocketSession>(stream_.release_socket(), state_, std::move(slot_));
  session->start(parser_->release());
}

void HttpSession::serveFile() {
  const auto file = resolveStaticFile(state_.resourceDirectory, urlPath(parser_->get().target()));
  if (!file) return respondNotFound();
  std::string content;
  try {
    content = loadFile(file->path.string());
  } catch (const FileException&) {
    return respondNotFound();
  }
  respond(http::status::ok, mimeTypeFor(file->extension), std::move(content));
}

void HttpSession::getWiring(const std::string& slug) {
  const System* system = findSystem(state_, slug);
  if (system == nullptr) return respondNotFound();
  const auto* text = std::get_if<std::string>(&system->wiring().value);
  if (text == nullptr) return respond(http::status::reset_content);
  respond(http::status::ok, kJson, *text);
}

void HttpSession::postWiring(const std::string& slug) {
  if (findSystem(state_, slug) == nullptr) return respondNotFound();
  if (!allowedOrigin()) return respond(http::status::forbidden);
  postedSlug_ = slug;
  if (parser_->is_done()) return storeWiring();
  stream_.expires_after(state_.limits.bodyTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) { self->onBody(error); });
}

void HttpSession::onBody(beast::error_code error) {
  if (error == http::error::body_limit) {
    closeAfterWrite_ = true;
    return respond(http::status::payload_too_large);
  }
  if (error) return close();
  storeWiring();
}

void HttpSession::storeWiring() {
  System* system = findSystem(state_, postedSlug_);
  if (system == nullptr) return respondNotFound();
  const std::string& body = parser_->get().body();
  // Clients get the wiring inside JSON messages, which hold UTF-8 only.
  if (!isValidUtf8(body)) return respond(http::status::bad_request);
  try {
    system->updateWiring(body);
  } catch (const FileException&) {
    return respond(http::status::forbidden);
  }
  respond(http::status::ok);
}

void HttpSession::deleteWiring(const std::string& slug) {
  System* system = findSystem(state_, slug);
  if (system == nullptr) return respondNotFound();
  if (!allowedOrigin()) return respond(http::status::forbidden);
  try {
    system->removeWiring();
  } catch (const FileException&) {
    return respond(http::status::forbidden);
  }
  respond(http::status::ok);
}

void HttpSession::respondNotFound() { respond(http::status::not_found, kPlainText); }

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

bool HttpSession::allowedOrigin() const {
  const Request& request = parser_->get();
  // A foreign page whose own name resolves to this machine sends that name as Host and Origin
  // alike; only the Host check refuses it.
  const std::string_view host = request[http::field::host];
  if (!state_.allowedHosts.allows(host)) return false;
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  return isSameOrigin(std::string_view(origin->value()), host);
}

void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

}  // namespace orvane::brevixmon::web
