#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::detail {

// The process-wide expression evaluator of node-properties custom elements: one expression
// parser with the parameters p0, p1, ... that hold the capture groups of the path being
// described.
//
// A caller must know: the state is shared by the whole process. Hold the lock returned by
// `lock` around setParameters and the evaluations that depend on them.
class ParserStateKeeper {
 public:
  // The one instance, created on first use and kept until exit.
  static ParserStateKeeper& instance();

  ~ParserStateKeeper();
  ParserStateKeeper(const ParserStateKeeper&) = delete;
  ParserStateKeeper& operator=(const ParserStateKeeper&) = delete;

  // Serialises use of the shared state; the returned object holds the lock while it lives.
  [[nodiscard]] std::unique_lock<std::mutex> lock();

  // Parameter i becomes the integer of group i when the whole group text reads as a base-0
  // integer ("" gives 0), else the group text as a string. A parameter the parser refuses is
  // logged at error and skipped.
  void setParameters(const std::vector<std::string>& groups);

  // The result of `expression`: a string result unchanged, any other in its text form.
  // A parser error is logged at error and gives "[ERROR]".
  std::string evaluate(const std::string& expression);

 private:
  ParserStateKeeper();
  struct State;
  std::unique_ptr<State> state_;
  std::mutex mutex_;
};

}  // namespace orvane::detail
