#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "foundation/logging.hpp"

namespace orvane::testing {

// Holds the thread that emits a chosen log record inside its logging statement until the test
// lets it go, so that a test can place an outside event at an exact point of another thread's
// work (between two steps that no other signal separates).
//
// A caller must know: the held thread stops with whatever locks it holds at that statement, so
// the test must not wait for anything the held thread would have to do before `release`. Other
// threads log on freely. Records of every severity are seen, whatever the threshold and whether
// or not logging was started.
class LogPause {
 public:
  // Holds the thread emitting the `occurrence`-th record (counting from 1, from now on) of
  // `severity` whose message contains `text`.
  LogPause(logging::Severity severity, std::string text, std::size_t occurrence = 1);
  // Releases a held thread and stops watching.
  ~LogPause();
  LogPause(const LogPause&) = delete;
  LogPause& operator=(const LogPause&) = delete;

  // Waits up to `limit` until a thread is held; true when one is.
  bool waitUntilHeld(std::chrono::milliseconds limit);

  // Lets the held thread go on; later records pass freely.
  void release();

 private:
  class Backend;
  struct Sink;
  std::unique_ptr<Sink> sink_;
};

}  // namespace orvane::testing
