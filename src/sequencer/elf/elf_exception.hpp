#pragma once

#include <exception>
#include <string>

namespace orvane::sequencer {

// Every failure of reading an ELF image. `what` is "ELF Exception", followed by ": " and the
// text given at construction when there is one.
class ElfException : public std::exception {
 public:
  explicit ElfException(const std::string& text)
      : message_(text.empty() ? std::string("ELF Exception") : "ELF Exception: " + text) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace orvane::sequencer
