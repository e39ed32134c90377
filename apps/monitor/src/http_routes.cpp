#include "http_routes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "foundation/text_utils.hpp"

namespace orvane::brevixmon {
namespace {

constexpr std::string_view kWiringSegment = "wiring";

// The slug of "/<slug>/wiring", or nothing for any other path.
std::optional<std::string_view> wiringSlug(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  const std::string_view rest = path.substr(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash + 1) != kWiringSegment) return std::nullopt;
  return rest.substr(0, slash);
}

bool hasDotDotSegment(std::string_view path) {
  std::size_t begin = 0;
  for (;;) {
    const auto end = path.find('/', begin);
    if (path.substr(begin, end == std::string_view::npos ? end : end - begin) == "..") return true;
    if (end == std::string_view::npos) return false;
    begin = end + 1;
  }
}

// True when `inner` is `outer` or lies below it (both canonical).
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

RouteMatch matchRoute(std::string_view method, std::string_view path, bool websocketUpgrade) {
  if (method == "GET" && websocketUpgrade && path == "/ws") return {Route::webSocket, {}};
  if (const auto slug = wiringSlug(path)) {
    if (method == "POST") return {Route::postWiring, std::string(*slug)};
    if (method == "GET") return {Route::getWiring, std::string(*slug)};
    if (method == "DELETE") return {Route::deleteWiring, std::string(*slug)};
  }
  if (method == "GET") return {Route::serveFile, {}};
  if (method == "HEAD" || method == "POST") return {Route::notFound, {}};
  return {Route::none, {}};
}

std::string_view urlPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<StaticFile> resolveStaticFile(const std::filesystem::path& resourceDirectory,
                                            std::string_view path) {
  if (!path.starts_with('/') || hasDotDotSegment(path)) return std::nullopt;
  const std::string_view last = path.substr(path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  StaticFile file;
  if (dot == std::string_view::npos) {
    file.path = resourceDirectory / "index.html";
    file.extension = ".html";
  } else {
    // The URL's leading "/" separates the directory from the URL's first segment.
    file.path = resourceDirectory.native() + std::string(path);
    file.extension = std::string(last.substr(dot));
  }
  std::error_code error;
  const auto root = std::filesystem::canonical(resourceDirectory, error);
  if (error) return std::nullopt;
  const auto resolved = std::filesystem::canonical(file.path, error);
  if (error || !isWithin(resolved, root) || !std::filesystem::is_regular_file(resolved, error)) {
    return std::nullopt;
  }
  return file;
}

std::optional<std::string_view> mimeTypeFor(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return std::nullopt;
}

bool isSameOrigin(std::optional<std::string_view> origin, std::string_view host) {
  if (!origin) return true;
  const auto schemeEnd = origin->find("://");
  if (schemeEnd == std::string_view::npos || host.empty()) return false;
  const std::string_view authority = origin->substr(schemeEnd + 3);
  return equalsIgnoringAsciiCase(authority, host);
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static constexpr std::array<std::uint32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace orvane::brevixmon
