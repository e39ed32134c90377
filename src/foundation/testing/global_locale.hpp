#pragma once

#include <locale>
#include <optional>
#include <stdexcept>

namespace orvane::testing {

// Makes a named locale the global one (C++ and C) for its lifetime; `find` is empty when the
// machine does not have it.
class GlobalLocale {
 public:
  static std::optional<std::locale> find(const char* name) {
    try {
      return std::locale(name);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

 private:
  std::locale previous_;
};

}  // namespace orvane::testing
