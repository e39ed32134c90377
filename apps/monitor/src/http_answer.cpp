#include "http_answer.hpp"

#include <utility>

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

HttpAnswer step(HttpAnswer::Step next) { return {next, http::status::ok, std::nullopt, {}, false}; }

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
  const RouteMatch match = routeOf(request);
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
      // No handler takes this method here: no answer, the connection is closed.
      return step(HttpAnswer::Step::close);
  }
  return step(HttpAnswer::Step::close);
}

HttpAnswer answerWiringBody(ServerState& state, const Request& request) {
  return storeWiring(state, routeOf(request).slug, request.body());
}

bool allowedOrigin(const ServerState& state, const Request& request) {
  // A request names one host and one origin. Of two, the checks would see the first while a
  // proxy in front may have gone by the other.
  if (request.count(http::field::host) != 1 || request.count(http::field::origin) > 1) return false;
  // A foreign page whose own name resolves to this machine sends that name as Host and Origin
  // alike; only the Host check refuses it.
  const std::string_view host = request[http::field::host];
  if (!state.allowedHosts.allows(host)) return false;
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  return isSameOrigin(std::string_view(origin->value()), host);
}

}  // namespace orvane::brevixmon::web
