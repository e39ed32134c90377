#include "sequencer/codegen/timing_recorder.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <unordered_set>
#include <utility>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "sequencer/codegen/device_constants.hpp"

namespace orvane::sequencer {

namespace {

// Link ids are unique on a thread for its whole life; 64 bits never wrap. They start at 1 so
// that no link shares the 0 that openEntry returns while the recorder is suspended.
thread_local std::int64_t nextLinkId = 1;

std::uint64_t pairKey(std::int32_t source, std::int32_t target) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(source)) << 32) |
         static_cast<std::uint32_t>(target);
}

}  // namespace

bool TimingDelay::merge(const TimingDelay& incoming) {
  if (min == -1) {
    min = incoming.min;
    max = incoming.max;
    kind = incoming.kind;
    merges = 1;
    return true;
  }
  if (kind != incoming.kind || min != incoming.min || max != incoming.max) {
    if (kind == DelayKind::atLeast || incoming.kind == DelayKind::atLeast) {
      kind = DelayKind::atLeast;
    } else {
      kind = DelayKind::range;
      max = std::max({min, incoming.min, max, incoming.max});
    }
    min = std::min(min, incoming.min);
  }
  ++merges;
  return merges < 5;
}

TimingRecorder::TimingRecorder(const DeviceConstants& constants) : constants_(&constants) {}

void TimingRecorder::addStatement(const TimingStatement& statement) {
  if (isSuspended()) return;
  if (statementIds_.insert(statement.id).second) statements_.push_back(statement);
}

std::int64_t TimingRecorder::openEntry(const TimingStatement& statement, const std::string& label, bool never) {
  if (isSuspended()) return 0;
  TimingLink link;
  link.id = nextLinkId++;
  link.source = statement.id;
  link.label = label;
  link.never = never;
  openEntries_.push_back(std::move(link));
  return openEntries_.back().id;
}

void TimingRecorder::closeEntry(const TimingStatement& statement, bool never) {
  if (isSuspended() || openEntries_.empty()) return;
  TimingLink link = std::move(openEntries_.back());
  openEntries_.pop_back();
  link.target = statement.id;
  link.never = link.never || never;
  links_.push_back(std::move(link));
  indexed_ = false;
}

void TimingRecorder::linkBack(std::int32_t id) {
  if (isSuspended() || statements_.empty() || id > statements_.back().id) return;
  const auto found = std::find_if(statements_.rbegin(), statements_.rend(),
                                  [id](const TimingStatement& s) { return s.id == id; });
  if (found != statements_.rend()) {
    statementIds_.erase(id);
    statements_.erase(std::next(found).base());
  }
  std::erase_if(openEntries_, [id](const TimingLink& link) { return link.source == id; });
  // From the last towards the first, so the earliest reopened link ends on top of the stack.
  for (std::size_t i = links_.size(); i-- > 0;) {
    if (links_[i].target != id) continue;
    TimingLink link = std::move(links_[i]);
    links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
    link.target = 0;
    openEntries_.push_back(std::move(link));
  }
  indexed_ = false;
}

void TimingRecorder::setLinkLabel(std::int64_t linkId, const std::string& label) {
  for (auto& link : links_) {
    if (link.id == linkId) link.label = label;
  }
}

void TimingRecorder::removeScopeStatements(const std::string& text) {
  std::unordered_set<std::int32_t> removed;
  for (const auto& s : statements_) {
    if (s.scope.find(text) != std::string::npos) removed.insert(s.id);
  }
  if (removed.empty()) return;
  // Statements in a removed scope go in recording order; each one joins what entered it to
  // what left it, so chains of removed statements collapse step by step.
  for (const auto& s : statements_) {
    if (!removed.contains(s.id)) continue;
    std::vector<std::int32_t> leaving;
    for (const auto& link : links_) {
      if (link.source == s.id && link.target != s.id) leaving.push_back(link.target);
    }
    std::vector<TimingLink> joined;
    joined.reserve(links_.size() + leaving.size());
    for (auto& link : links_) {
      if (link.source == s.id) continue;
      if (link.target != s.id) {
        joined.push_back(std::move(link));
        continue;
      }
      for (const std::int32_t target : leaving) {
        joined.push_back(link);
        joined.back().target = target;
      }
    }
    links_ = std::move(joined);
  }
  std::erase_if(statements_, [&](const TimingStatement& s) { return removed.contains(s.id); });
  for (const std::int32_t id : removed) statementIds_.erase(id);
  indexed_ = false;
}

void TimingRecorder::indexLinks() {
  firstLink_.clear();
  linksFrom_.clear();
  for (std::size_t i = 0; i < links_.size(); ++i) {
    firstLink_.try_emplace(pairKey(links_[i].source, links_[i].target), i);
    linksFrom_[links_[i].source].push_back(i);
  }
  indexed_ = true;
}

bool TimingRecorder::recordDelay(std::int32_t source, std::int32_t target, const TimingDelay& delay) {
  if (!indexed_) indexLinks();
  if (const auto direct = firstLink_.find(pairKey(source, target)); direct != firstLink_.end()) {
    return links_[direct->second].delay.merge(delay);
  }
  return walk(source, target, delay, true) || walk(source, target, delay, false);
}

// Follows measurable links from `source`, the first (forward) or the last (backward) of each
// statement that leads somewhere new, until one reaches `target`. Each link stepped over is
// reset to an exact zero. After a forward walk that found nothing, the links of the way taken
// are measured as not reached.
bool TimingRecorder::walk(std::int32_t source, std::int32_t target, const TimingDelay& delay, bool forward) {
  std::vector<std::int32_t> path;
  std::unordered_set<std::int32_t> onPath;
  if (forward) {
    path.push_back(source);
    onPath.insert(source);
  }
  std::int32_t current = source;
  for (;;) {
    const auto from = linksFrom_.find(current);
    if (from == linksFrom_.end()) break;
    const auto& candidates = from->second;
    bool stepped = false;
    const std::size_t n = candidates.size();
    for (std::size_t k = 0; k < n; ++k) {
      TimingLink& link = links_[candidates[forward ? k : n - 1 - k]];
      if (link.never) continue;
      if (link.target == target) return link.delay.merge(delay);
      if (onPath.contains(link.target)) continue;
      link.delay = TimingDelay::exactly(0);
      current = link.target;
      path.push_back(current);
      onPath.insert(current);
      stepped = true;
      break;
    }
    if (!stepped) break;
  }
  if (forward) {
    for (std::size_t k = 0; k + 1 < path.size(); ++k) recordDelay(path[k], path[k + 1], TimingDelay{});
  }
  return false;
}

std::string TimingRecorder::formatTime(std::int64_t cycles) const {
  const std::int64_t ps = cycles * constants_->sequencerClockPeriod;
  const double x = static_cast<double>(ps);
  // Whole picoseconds only below 1000: one KORAX cycle, 3333 ps, reads "3.33 ns".
  if (x < 1000) return std::to_string(ps) + " ps";
  std::ostringstream out;
  out << std::setprecision(3);
  if (x < 1e6) {
    out << x / 1000 << " ns";
  } else if (x < 1e9) {
    out << x / 1e6 << " us";
  } else if (x < 1e12) {
    out << x / 1e9 << " ms";
  } else {
    out << x / 1e12 << " s";
  }
  return out.str();
}

std::string TimingRecorder::delayText(const TimingDelay& delay) const {
  std::string text;
  if (delay.kind == DelayKind::approximate) text = "~";
  if (delay.kind == DelayKind::atLeast) text = ">=";
  text += formatTime(delay.min);
  if (delay.kind == DelayKind::range) {
    text += "..";
    text += formatTime(delay.max);
  }
  return text;
}

std::string TimingRecorder::toJson(bool pretty) const {
  using boost::property_tree::ptree;
  ptree elements;
  for (const auto& s : statements_) {
    ptree e;
    e.put("id", std::to_string(s.id));
    e.put("code", s.code);
    e.put("lineNr", std::to_string(s.lineNr));
    e.put("type", statementTypeToString(s.type));
    e.put("scope", s.scope);
    elements.push_back({"", std::move(e)});
  }
  ptree links;
  for (const auto& link : links_) {
    ptree l;
    l.put("source", std::to_string(link.source));
    l.put("target", std::to_string(link.target));
    l.put("delay", delayText(link.delay));
    l.put("label", link.label);
    l.put("never", link.never || link.delay.min < 0 ? "true" : "false");
    links.push_back({"", std::move(l)});
  }
  ptree root;
  root.add_child("elements", elements);
  root.add_child("links", links);
  std::ostringstream out;
  boost::property_tree::write_json(out, root, pretty);
  return out.str();
}

}  // namespace orvane::sequencer
