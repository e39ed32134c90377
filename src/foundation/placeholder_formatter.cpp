#include "foundation/placeholder_formatter.hpp"

#include <algorithm>

namespace orvane {

namespace {
std::string makeKey(std::string_view name) {
  std::string key;
  key.reserve(name.size() + 2);
  key += '$';
  key += name;
  key += '$';
  return key;
}
}  // namespace

PlaceholderFormatter::PlaceholderFormatter(std::string_view name, std::string value) {
  pairs_.emplace_back(makeKey(name), std::move(value));
}

void PlaceholderFormatter::add(std::string_view name, std::string value) {
  std::string key = makeKey(name);
  const auto existing = std::find_if(pairs_.begin(), pairs_.end(),
                                     [&](const auto& pair) { return pair.first == key; });
  if (existing != pairs_.end()) {
    existing->second = std::move(value);
    return;
  }
  pairs_.emplace_back(std::move(key), std::move(value));
}

std::string PlaceholderFormatter::format(std::string_view text) const {
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  std::size_t start = text.find('$');
  while (start != std::string_view::npos) {
    // The run between the dollars is non-empty, so the closing one is at least two further;
    // the character right after the opening dollar may itself be a dollar.
    const std::size_t end = start + 2 <= text.size() ? text.find('$', start + 2) : std::string_view::npos;
    if (end == std::string_view::npos) break;
    const std::string_view match = text.substr(start, end - start + 1);
    const auto pair = std::find_if(pairs_.begin(), pairs_.end(),
                                   [&](const auto& candidate) { return candidate.first == match; });
    result.append(text.substr(copied, start - copied));
    result.append(pair != pairs_.end() ? std::string_view(pair->second) : match);
    copied = end + 1;
    start = text.find('$', copied);
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace orvane
