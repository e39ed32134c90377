#include "http_answer.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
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

HttpAnswer respondWith(http::status status, std::optional<std::string_view> contentType = std::nullopt,
                       std::string body = {}) {
  return {HttpAnswer::Step::respond, status, contentType, std::move(body), false};
}

HttpAnswer notFound() { return respondWith(http::status::not_found, kPlainText); }

// An answer after which the connection ends.
HttpAnswer finalAnswer(http::status status) {
  HttpAnswer answer = respondWith(status);
  answer.closeAfterWrite = true;
  return answer;
}

// A refusal that says why, after which the connection ends.
HttpAnswer finalAnswer(http::status status, std::string reason) {
  HttpAnswer answer = respondWith(status, kPlainText, std::move(reason) + "\n");
  answer.closeAfterWrite = true;
  return answer;
}

HttpAnswer step(HttpAnswer::Step next) { return {next, http::status::ok, std::nullopt, {}, false}; }

// A request whose body this server would not delimit as the client did: the parser reads a body
// only through Content-Length or a final chunked coding, so a body behind any other
// Transfer-Encoding would be read as the connection's next request. Only the one coding browsers
// send, a single chunked, is taken; any other is refused and the connection ends before the
// bytes after the header are read as anything.
std::optional<HttpAnswer> framingRefusal(const Request& request) {
  std::vector<std::string_view> values;
  for (const auto& field : request) {
    if (field.name() == http::field::transfer_encoding) values.push_back(field.value());
  }
  if (values.empty()) return std::nullopt;
  // HTTP/1.0 has no transfer codings: a 1.0 request that names one was passed on by something
  // that did not decode it, and where its body ends is not known.
  if (request.version() < 11) {
    return finalAnswer(http::status::bad_request, "Transfer-Encoding is not allowed in an HTTP/1.0 request.");
  }
  // The parser hands field values, and the list splits them into codings, without surrounding
  // white space.
  const auto isChunked = [](std::string_view coding) { return beast::iequals(coding, "chunked"); };
  if (values.size() == 1 && isChunked(values.front())) return std::nullopt;
  std::vector<std::string_view> codings;
  for (const std::string_view value : values) {
    for (const auto coding : http::token_list(value)) codings.push_back(coding);
  }
  // Codings before a final chunked leave the body's end known, but not its content.
  if (codings.size() > 1 && isChunked(codings.back()) &&
      std::count_if(codings.begin(), codings.end(), isChunked) == 1) {
    return finalAnswer(http::status::not_implemented, "Of the transfer codings only chunked is supported.");
  }
  return finalAnswer(http::status::bad_request,
                     "The request's Transfer-Encoding does not end in a single chunked: its length is unknown.");
}

// One Host header, which names one of the server's names. Of two, the checks would see the
// first while a proxy in front may have gone by the other.
bool addressedToServer(const ServerState& state, const Request& request) {
  return request.count(http::field::host) == 1 && state.allowedHosts.allows(request[http::field::host]);
}

// A request not sent to one of the server's own names. A page of a foreign site that makes its
// own name resolve to this machine (DNS rebinding) is same-origin with every answer it gets, so
// no answer, a file of the page or a wiring document alike, may go to a name not ours. Browsers
// always send Host; a request without one cannot be tied to a name and is refused too: an
// HTTP/1.1 one as malformed, an HTTP/1.0 one (where Host is optional) as not known to be ours.
std::optional<HttpAnswer> hostRefusal(const ServerState& state, const Request& request) {
  if (request.count(http::field::host) == 0 && request.version() >= 11) {
    return finalAnswer(http::status::bad_request, "The request has no Host header.");
  }
  if (!addressedToServer(state, request)) {
    return finalAnswer(http::status::forbidden, "The request's Host is not a name of this server.");
  }
  return std::nullopt;
}

HttpAnswer upgrade(const ServerState& state, const Request& request, bool bodyRead) {
  if (!allowedOrigin(state, request)) return finalAnswer(http::status::forbidden);
  if (!bodyRead) return finalAnswer(http::status::bad_request);
  return step(HttpAnswer::Step::upgrade);
}

HttpAnswer serveFile(const ServerState& state, const Request& request) {
  const auto file = resolveStaticFile(state.resourceDirectory, urlPath(request.target()));
  if (!file) return notFound();
  std::string content;
  try {
    content = loadFile(file->path.string());
  } catch (const FileException&) {
    return notFound();
  }
  return respondWith(http::status::ok, mimeTypeFor(file->extension), std::move(content));
}

HttpAnswer getWiring(const ServerState& state, const std::string& slug) {
  const System* system = findSystem(state, slug);
  if (system == nullptr) return notFound();
  const auto* text = std::get_if<std::string>(&system->wiring().value);
  if (text == nullptr) return respondWith(http::status::reset_content);
  return respondWith(http::status::ok, kJson, *text);
}

HttpAnswer storeWiring(ServerState& state, const std::string& slug, const std::string& body) {
  System* system = findSystem(state, slug);
  if (system == nullptr) return notFound();
  // Clients get the wiring inside JSON messages, which hold UTF-8 only.
  if (!isValidUtf8(body)) return respondWith(http::status::bad_request);
  try {
    system->updateWiring(body);
  } catch (const FileException&) {
    return respondWith(http::status::forbidden);
  }
  return respondWith(http::status::ok);
}

HttpAnswer postWiring(ServerState& state, const Request& request, const std::string& slug, bool bodyRead) {
  if (findSystem(state, slug) == nullptr) return notFound();
  if (!allowedOrigin(state, request)) return respondWith(http::status::forbidden);
  if (!bodyRead) return step(HttpAnswer::Step::readBody);
  return storeWiring(state, slug, request.body());
}

HttpAnswer deleteWiring(const ServerState& state, const Request& request, const std::string& slug) {
  System* system = findSystem(state, slug);
  if (system == nullptr) return notFound();
  if (!allowedOrigin(state, request)) return respondWith(http::status::forbidden);
  try {
    system->removeWiring();
  } catch (const FileException&) {
    return respondWith(http::status::forbidden);
  }
  return respondWith(http::status::ok);
}

RouteMatch routeOf(const Request& request) {
  return matchRoute(request.method_string(), urlPath(request.target()), websocket::is_upgrade(request));
}

}  // namespace

HttpAnswer answerRequest(ServerState& state, const Request& request, bool bodyRead) {
  if (auto refusal = framingRefusal(request)) return std::move(*refusal);
  const RouteMatch match = routeOf(request);
  // A method no route takes is closed unanswered under every name.
  if (match.route == Route::none) return step(HttpAnswer::Step::close);
  if (auto refusal = hostRefusal(state, request)) return std::move(*refusal);
  switch (match.route) {
    case Route::webSocket:
      return upgrade(state, request, bodyRead);
    case Route::serveFile:
      return serveFile(state, request);
    case Route::getWiring:
      return getWiring(state, match.slug);
    case Route::postWiring:
      return postWiring(state, request, match.slug, bodyRead);
    case Route::deleteWiring:
      return deleteWiring(state, request, match.slug);
    case Route::notFound:
      return notFound();
    case Route::none:
      break;  // closed above
  }
  return step(HttpAnswer::Step::close);
}

HttpAnswer answerWiringBody(ServerState& state, const Request& request) {
  return storeWiring(state, routeOf(request).slug, request.body());
}

std::optional<HttpAnswer> answerHeaderError(beast::error_code error) {
  // The parser's own framing refusals: a Content-Length beside a chunked coding, Content-Length
  // values that differ or do not parse. Where the body ends is unknown, so nothing after the
  // header is read.
  if (error == http::error::bad_content_length || error == http::error::multiple_content_length ||
      error == http::error::bad_transfer_encoding) {
    return finalAnswer(http::status::bad_request,
                       "The request's Content-Length and Transfer-Encoding do not say where its body ends.");
  }
  return std::nullopt;
}

bool allowedOrigin(const ServerState& state, const Request& request) {
  // A request names one host and one origin, for the reason it names one host. A foreign page
  // whose own name resolves to this machine sends that name as Host and Origin alike; only the
  // Host check refuses it.
  if (!addressedToServer(state, request) || request.count(http::field::origin) > 1) return false;
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  return isSameOrigin(std::string_view(origin->value()), request[http::field::host]);
}

}  // namespace orvane::brevixmon::web
