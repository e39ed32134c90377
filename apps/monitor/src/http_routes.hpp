#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How the monitor's web server decides what a request gets: the route table, the mapping of a
// URL onto the resource directory, content types, and the checks on what browsers send.

namespace orvane::brevixmon {

// The handler a request reaches.
enum class Route {
  serveFile,     // GET of any path no other route takes
  webSocket,     // websocket upgrade (GET) of "/ws"
  postWiring,    // POST "/:slug/wiring"
  getWiring,     // GET "/:slug/wiring"
  deleteWiring,  // DELETE "/:slug/wiring"
  notFound,      // HEAD or POST of any path no other route takes: "404 Not Found"
  none,          // no route: the connection is closed without an answer
};

struct RouteMatch {
  Route route = Route::none;
  // The wiring routes' slug: the first path segment, not decoded.
  std::string slug;
};

// The route of a request with `method` ("GET", "POST" ...) and URL path `path` (no query). A
// literal segment wins over a parameter and a parameter over the wildcard, so "/ws" and
// "/:slug/wiring" reach their own handlers; "/ws" only when the request asks for the upgrade.
RouteMatch matchRoute(std::string_view method, std::string_view path, bool websocketUpgrade);

// The URL path of a request target: everything before its query.
std::string_view urlPath(std::string_view target);

// A file of the web application to serve.
struct StaticFile {
  std::filesystem::path path;
  // The last extension of the file's name, from its last dot (".html" for "index.html").
  std::string extension;
};

// The file that GET `path` serves: with an extension in its last segment the path below
// `resourceDirectory`, otherwise "index.html" there (the single-page application answers its
// own routes). Nothing when the path does not begin with "/", has a ".." segment, resolves
// (through links too) outside the resource directory, or names no regular file.
std::optional<StaticFile> resolveStaticFile(const std::filesystem::path& resourceDirectory,
                                            std::string_view path);

// The Content-Type of an extension (".html", ".js", ".ico"; exact, case-sensitive), or nothing.
std::optional<std::string_view> mimeTypeFor(std::string_view extension);

// True when a request with these headers may change state or open a websocket: a request
// without Origin (not sent by a browser script) or one whose Origin names the host the request
// was sent to (its Host header), compared without regard to case.
bool isSameOrigin(std::optional<std::string_view> origin, std::string_view host);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace orvane::brevixmon
