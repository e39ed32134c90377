#pragma once

// Narrow stand-ins for the collaborators of the compile pipeline whose own libraries have not
// been written yet: the timing recorder and analysis, and the program-list optimiser. Each has
// the operations the pipeline calls and does the least that keeps a compilation correct: the
// recorder keeps statements and links, the optimiser changes nothing. Each is replaced by the
// real class when that lands.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/timing_element.hpp"

namespace orvane::sequencer::interim {

// Timing statements and the links between them.
class TimingRecorder {
 public:
  // The device constants will give the cycle counts of the timing analysis.
  explicit TimingRecorder(const DeviceConstants&) {}

  void suspend() { ++suspended_; }
  void resume() {
    if (suspended_ > 0) --suspended_;
  }
  bool isSuspended() const noexcept { return suspended_ > 0; }

  // Records a copy of `element` unless one with its id is recorded; ignored while suspended.
  void addStatement(const Element& element);
  // Opens a link from `element`; returns its id (0 while suspended).
  std::int32_t openEntry(const Element& element, const std::string& label, bool flag);
  // Closes the innermost open link at `target`.
  void closeEntry(const Element& target, bool never);
  // addStatement, then openEntry with an empty label.
  void addAndOpen(const Element& element);
  void linkBack(std::int32_t statementId);
  void removeScope(const std::string& text);
  void clear();

  // The report: statements and links as JSON, indented when `pretty`.
  std::string toJson(bool pretty) const;
  const std::vector<Element>& statements() const noexcept { return statements_; }

 private:
  struct Link {
    std::int32_t id;
    std::int32_t source;
    std::int32_t target;
    std::string label;
    bool never;
  };

  int suspended_ = 0;
  std::vector<Element> statements_;
  // Ids of the recorded statements, so that recording stays constant time.
  std::unordered_set<std::int32_t> statementIds_;
  std::vector<Link> open_;
  std::vector<Link> links_;
  std::int32_t nextLinkId_ = 1;
};

// The program-list optimiser's place in the pipeline; changes nothing.
class Optimizer {
 public:
  std::vector<AsmEntry> removeUnreachableCode(std::vector<AsmEntry> list) const { return list; }
  std::vector<AsmEntry> optimize(std::vector<AsmEntry> list) const { return list; }
};

// The timing analysis' place in the pipeline; adds nothing.
class TimingAnalysis {
 public:
  void run(TimingRecorder&) const {}
};

}  // namespace orvane::sequencer::interim
