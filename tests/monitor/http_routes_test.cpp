// The web server's routing decisions, the mapping of URLs onto the resource directory, and the
// checks on what browsers send.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/temp_directory.hpp"
#include "http_routes.hpp"

namespace orvane::brevixmon {
namespace {

namespace fs = std::filesystem;

TEST(MatchRoute, LiteralBeatsParameterBeatsWildcard) {
  struct Case {
    const char* method;
    const char* path;
    bool upgrade;
    Route route;
    const char* slug;
  };
  const std::vector<Case> cases = {
      {"GET", "/", false, Route::serveFile, ""},
      {"GET", "/ws", true, Route::webSocket, ""},
      {"GET", "/ws", false, Route::serveFile, ""},
      {"GET", "/other", true, Route::serveFile, ""},
      {"POST", "/ws", true, Route::notFound, ""},
      {"GET", "/lab1/wiring", false, Route::getWiring, "lab1"},
      {"POST", "/lab1/wiring", false, Route::postWiring, "lab1"},
      {"DELETE", "/lab1/wiring", false, Route::deleteWiring, "lab1"},
      {"GET", "/ws/wiring", false, Route::getWiring, "ws"},
      {"GET", "/a%20b/wiring", false, Route::getWiring, "a%20b"},
      {"GET", "/a/b/wiring", false, Route::serveFile, ""},
      {"GET", "/lab1/wiring/", false, Route::serveFile, ""},
      {"HEAD", "/lab1/wiring", false, Route::notFound, ""},
      {"HEAD", "/", false, Route::notFound, ""},
      {"POST", "/", false, Route::notFound, ""},
      {"PUT", "/", false, Route::none, ""},
      {"PUT", "/lab1/wiring", false, Route::none, ""},
      {"DELETE", "/", false, Route::none, ""},
      {"OPTIONS", "/lab1/wiring", false, Route::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.upgrade ? " (upgrade)" : ""));
    const RouteMatch match = matchRoute(c.method, c.path, c.upgrade);
    EXPECT_EQ(match.route, c.route);
    EXPECT_EQ(match.slug, c.slug);
  }
}

TEST(UrlPath, DropsTheQuery) {
  EXPECT_EQ(urlPath("/app.js?v=3"), "/app.js");
  EXPECT_EQ(urlPath("/lab1/wiring"), "/lab1/wiring");
  EXPECT_EQ(urlPath("/?"), "/");
}

class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles() {
    fs::create_directories(root_ / "res" / "img");
    fs::create_directories(root_ / "res" / "dir.d");
    for (const char* file : {"res/index.html", "res/app.js", "res/img/icon.ico", "secret.js"}) {
      std::ofstream(root_ / file) << file;
    }
    fs::create_symlink(root_ / "secret.js", root_ / "res" / "outside.js");
    fs::create_symlink(root_ / "res" / "app.js", root_ / "res" / "inside.js");
  }
  fs::path resources() const { return root_ / "res"; }

  orvane::testing::TempDirectory folder_{"monitor-res"};
  const fs::path root_ = folder_.path();
};

TEST_F(StaticFiles, ExtensionPicksTheFileAndNoneTheApplication) {
  struct Case {
    const char* url;
    const char* file;  // below the resource directory; empty for none
    const char* extension;
  };
  const std::vector<Case> cases = {
      {"/", "index.html", ".html"},
      {"/systems/lab1", "index.html", ".html"},
      {"/ws", "index.html", ".html"},
      {"/app.js", "app.js", ".js"},
      {"/img/icon.ico", "img/icon.ico", ".ico"},
      {"/inside.js", "inside.js", ".js"},
      {"/missing.js", "", ""},
      {"/dir.d", "", ""},
      {"/../secret.js", "", ""},
      {"/img/../app.js", "", ""},
      {"/..", "", ""},
      {"/outside.js", "", ""},
      {"app.js", "", ""},
      {"http://host/app.js", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto file = resolveStaticFile(resources(), c.url);
    if (std::string(c.file).empty()) {
      EXPECT_FALSE(file.has_value());
      continue;
    }
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(fs::canonical(file->path), fs::canonical(resources() / c.file));
    EXPECT_EQ(file->extension, c.extension);
  }
}

TEST_F(StaticFiles, MissingIndexOrResourceDirectoryServesNothing) {
  fs::remove(resources() / "index.html");
  EXPECT_FALSE(resolveStaticFile(resources(), "/").has_value());
  EXPECT_FALSE(resolveStaticFile(root_ / "nowhere", "/app.js").has_value());
}

TEST(MimeTypeFor, KnowsThreeExtensionsExactly) {
  EXPECT_EQ(mimeTypeFor(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(mimeTypeFor(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeTypeFor(".ico"), "image/vnd.microsoft.icon");
  for (const char* other : {".JS", ".css", "", "js", ".htm"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(mimeTypeFor(other).has_value());
  }
}

TEST(IsSameOrigin, AcceptsNoOriginOrTheRequestsOwnHost) {
  struct Case {
    std::optional<std::string_view> origin;
    const char* host;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "monitor:9005", true},
      {"http://monitor:9005", "monitor:9005", true},
      {"http://MONITOR:9005", "monitor:9005", true},
      {"https://monitor", "monitor", true},
      {"http://evil.example", "monitor:9005", false},
      {"http://monitor:9006", "monitor:9005", false},
      {"http://monitor:9005.evil", "monitor:9005", false},
      {"null", "monitor:9005", false},
      {"http://monitor:9005", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin.value_or("(none)")) + " to " + c.host);
    EXPECT_EQ(isSameOrigin(c.origin, c.host), c.accepted);
  }
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"{\"a\":1}", true},
      {"\xC3\x97", true},          // U+00D7
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xff", false},
      {"\xC3", false},             // cut short
      {"\xC0\xAF", false},         // overlong
      {"\xE0\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\x80", false},             // lone continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace orvane::brevixmon
