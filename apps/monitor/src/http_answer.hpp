#pragma once

// What the monitor's web server answers a request, decided without its connection: the route's
// handler, the Host and Origin checks, the static files and the wiring documents. The connection
// (web_sessions.hpp) reads the request, carries out the answer and decides what follows it.
// Included only by the server's own sources: Beast stays out of every other header.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace orvane::brevixmon::web {

struct ServerState;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// What the connection does with a request next.
struct HttpAnswer {
  enum class Step {
    respond,   // writes `status`, `contentType` and `body`
    readBody,  // reads the request's body, then asks `answerWiringBody`
    upgrade,   // hands the connection to a websocket
    close,     // closes the connection without an answer
  };
  Step step = Step::respond;
  boost::beast::http::status status = boost::beast::http::status::ok;
  // The Content-Type header, when there is one.
  std::optional<std::string_view> contentType;
  std::string body;
  // The connection ends after the answer: the rest of the request is not read as a request.
  bool closeAfterWrite = false;
};

// The answer to `request`, whose header has arrived; `bodyRead` says whether its body has too
// (a request without a body has it). Before any route: a Transfer-Encoding other than a single
// chunked gets 400 (501 for further codings before it), an HTTP/1.1 request without Host 400, and
// one whose Host is not an allowed name (or is missing, or given twice) 403; each ends the
// connection. A method no route takes is closed unanswered. A wiring change asks for its body
// only once the system is known and the request's Origin is allowed too.
HttpAnswer answerRequest(ServerState& state, const Request& request, bool bodyRead);

// The answer to a wiring POST whose body has arrived after `answerRequest` asked for it.
HttpAnswer answerWiringBody(ServerState& state, const Request& request);

// The answer to a request whose header the parser refused as framing it cannot trust
// (conflicting or malformed Content-Length, Transfer-Encoding beside Content-Length): 400, and
// the connection ends. Nothing for other errors, which end the connection unanswered.
std::optional<HttpAnswer> answerHeaderError(boost::beast::error_code error);

// True when a request with these headers may change state or open a websocket: it has one Host
// header, which names an allowed host, and at most one Origin header, which names that host.
bool allowedOrigin(const ServerState& state, const Request& request);

}  // namespace orvane::brevixmon::web
