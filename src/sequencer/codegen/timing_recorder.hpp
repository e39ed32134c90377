#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sequencer/front/timing_element.hpp"

namespace orvane::sequencer {

struct DeviceConstants;

// The timing statements are the evaluator's statement records.
using TimingStatement = Element;
using TimingStatementType = StatementType;

// How a delay is known: one exact number of cycles, a range, an estimate, or a lower bound.
enum class DelayKind : std::int32_t {
  exact = 0,
  range = 1,
  approximate = 2,
  atLeast = 3,
};

// A measured time between two statements, in sequencer clock cycles. `min` -1 means not
// measured; `max` only means something for a range.
struct TimingDelay {
  std::int64_t min = -1;
  std::int64_t max = 0;
  DelayKind kind = DelayKind::exact;
  // How many measurements went into this delay.
  std::int32_t merges = 0;

  static TimingDelay exactly(std::int64_t cycles) { return {cycles, 0, DelayKind::exact, 0}; }

  // Folds the measurement `incoming` into this delay: the first one is taken as it is, an equal
  // one leaves the delay, different ones widen it to a range (or a lower bound when either is
  // one). Returns false from the fifth merge on: the path that measured it should end.
  bool merge(const TimingDelay& incoming);

  bool operator==(const TimingDelay&) const = default;
};

// One way control passes from statement `source` to statement `target` (0 while open).
struct TimingLink {
  // Unique on the thread: drawn from a 64-bit per-thread counter that is never reset.
  std::int64_t id = 0;
  std::int32_t source = 0;
  std::int32_t target = 0;
  std::string label;
  TimingDelay delay;
  // The evaluator knows this way is never taken.
  bool never = false;
};

// The graph of a program's statements and of the links between them that the evaluator
// records while it generates code, with the delays the timing analysis measures on the links,
// and its JSON report. What a caller must know: every recording operation but setLinkLabel
// does nothing while the recorder is suspended, and none ever fails; links still open when the
// report is written are not part of it.
class TimingRecorder {
 public:
  // `constants` must outlive the recorder (its clock period formats the report's times).
  explicit TimingRecorder(const DeviceConstants& constants);

  // Appends a copy of `statement` unless one with its id is recorded.
  void addStatement(const TimingStatement& statement);
  // Opens a link from `statement`; returns its id, 0 while suspended.
  std::int64_t openEntry(const TimingStatement& statement, const std::string& label, bool never);
  // Closes the newest open link at `statement`, ORing `never` into its own flag.
  void closeEntry(const TimingStatement& statement, bool never);
  // Withdraws the recorded statement `id`: its open links go, and the closed links that reached
  // it are reopened so that the next closeEntry calls close them, the earliest first.
  void linkBack(std::int32_t id);
  // Sets the label of every closed link with that id (suspended or not).
  void setLinkLabel(std::int64_t linkId, const std::string& label);
  void suspend() noexcept { ++suspendDepth_; }
  void resume() noexcept {
    if (suspendDepth_ > 0) --suspendDepth_;
  }
  bool isSuspended() const noexcept { return suspendDepth_ > 0; }

  // Removes every statement whose scope contains `text` (an empty text matches every scope)
  // and joins every link that entered it to every link that left it; a joined link keeps the
  // entering link's id, label and delay and takes the leaving link's target. No link is left
  // that names a removed statement.
  void removeScopeStatements(const std::string& text);

  // Stores the measured `delay` on the link from statement `source` to statement `target`
  // (walking along unmeasured links when there is no direct one). False tells the analysis to
  // end the path: the link has had enough measurements, or no link was found.
  bool recordDelay(std::int32_t source, std::int32_t target, const TimingDelay& delay);

  // The timing report: {"elements": [...], "links": [...]}, every value a string; indented
  // when `pretty`.
  std::string toJson(bool pretty) const;

  // "n ps", or three significant digits in ns, us, ms or s, of `cycles` clock cycles.
  std::string formatTime(std::int64_t cycles) const;
  // The report's text of `delay`: "t", "t..t", "~t" or ">=t".
  std::string delayText(const TimingDelay& delay) const;

  const std::vector<TimingStatement>& statements() const noexcept { return statements_; }
  const std::vector<TimingLink>& links() const noexcept { return links_; }
  // Links may be changed in place; their sources and targets must stay as they are.
  std::vector<TimingLink>& links() noexcept { return links_; }
  const std::vector<TimingLink>& openEntries() const noexcept { return openEntries_; }

 private:
  bool walk(std::int32_t source, std::int32_t target, const TimingDelay& delay, bool forward);
  void indexLinks();

  // A pointer, so that a compilation can start from a fresh recorder by assignment.
  const DeviceConstants* constants_;
  std::vector<TimingStatement> statements_;
  // The ids in statements_, so that recording a statement again costs no scan.
  std::unordered_set<std::int32_t> statementIds_;
  std::vector<TimingLink> links_;
  std::vector<TimingLink> openEntries_;
  std::int32_t suspendDepth_ = 0;
  // Look-ups of the analysis, built on its first delay and dropped whenever links change:
  // the first link of each (source, target) pair and the links of each source in order.
  bool indexed_ = false;
  std::unordered_map<std::uint64_t, std::size_t> firstLink_;
  std::unordered_map<std::int32_t, std::vector<std::size_t>> linksFrom_;
};

// Keeps a recorder suspended for its own life, however the scope it guards is left.
class TimingSuspension {
 public:
  explicit TimingSuspension(TimingRecorder& recorder) noexcept : recorder_(recorder) { recorder_.suspend(); }
  ~TimingSuspension() { recorder_.resume(); }
  TimingSuspension(const TimingSuspension&) = delete;
  TimingSuspension& operator=(const TimingSuspension&) = delete;

 private:
  TimingRecorder& recorder_;
};

}  // namespace orvane::sequencer
