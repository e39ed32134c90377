#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging.hpp"

namespace orvane::testing {

// Collects the log records (severity and message) that any thread emits while it lives,
// whatever the threshold and whether or not logging was started. For tests that check what
// the code under test logs.
class LogCapture {
 public:
  struct Record {
    logging::Severity severity;
    std::string message;

    bool operator==(const Record&) const = default;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records so far, in the order they were emitted.
  std::vector<Record> records() const;

  // The number of records of `severity` whose message contains `text`. A substring: a
  // message that lists several items counts when `text` is any one of them.
  std::size_t count(logging::Severity severity, std::string_view text = {}) const;

  // The number of records of `severity` whose message is `message`, all of it.
  std::size_t countExactly(logging::Severity severity, std::string_view message) const;

  // True when some record of `severity` contains `text`.
  bool contains(logging::Severity severity, std::string_view text) const {
    return count(severity, text) > 0;
  }

  // Forgets the records so far.
  void clear();

 private:
  class Backend;
  struct Sink;
  std::unique_ptr<Sink> sink_;
};

}  // namespace orvane::testing
