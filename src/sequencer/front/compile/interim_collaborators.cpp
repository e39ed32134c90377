#include "sequencer/front/compile/interim_collaborators.hpp"

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer::interim {

void TimingRecorder::addStatement(const Element& element) {
  if (isSuspended()) return;
  if (statementIds_.insert(element.id).second) statements_.push_back(element);
}

std::int32_t TimingRecorder::openEntry(const Element& element, const std::string& label, bool flag) {
  if (isSuspended()) return 0;
  const std::int32_t id = nextLinkId_++;
  open_.push_back(Link{id, element.id, -1, label, flag});
  return id;
}

void TimingRecorder::closeEntry(const Element& target, bool never) {
  if (isSuspended() || open_.empty()) return;
  Link link = open_.back();
  open_.pop_back();
  link.target = target.id;
  link.never = link.never || never;
  links_.push_back(std::move(link));
}

void TimingRecorder::addAndOpen(const Element& element) {
  addStatement(element);
  openEntry(element, "", false);
}

void TimingRecorder::linkBack(std::int32_t statementId) {
  if (isSuspended() || statementId < 0) return;
  if (!statementIds_.count(statementId)) return;
  std::erase_if(open_, [&](const Link& l) { return l.source == statementId; });
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->target == statementId) {
      Link reopened = *it;
      reopened.target = -1;
      open_.push_back(reopened);
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
}

void TimingRecorder::removeScope(const std::string& text) {
  std::unordered_set<std::int32_t> removed;
  for (const auto& e : statements_) {
    if (e.scope.find(text) != std::string::npos) removed.insert(e.id);
  }
  std::erase_if(statements_, [&](const Element& e) { return removed.count(e.id) != 0; });
  for (const std::int32_t id : removed) statementIds_.erase(id);
  std::erase_if(links_, [&](const Link& l) { return removed.count(l.source) || removed.count(l.target); });
}

void TimingRecorder::clear() {
  suspended_ = 0;
  statements_.clear();
  statementIds_.clear();
  open_.clear();
  links_.clear();
}

namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char* const kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string TimingRecorder::toJson(bool pretty) const {
  const char* nl = pretty ? "\n" : "";
  const char* in = pretty ? "    " : "";
  std::ostringstream out;
  out << "{" << nl << (pretty ? "  " : "") << "\"statements\": [" << nl;
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    const auto& e = statements_[i];
    out << in << "{\"id\": " << e.id << ", \"type\": " << jsonString(statementTypeToString(e.type))
        << ", \"code\": " << jsonString(e.code) << ", \"scope\": " << jsonString(e.scope) << ", \"line\": " << e.lineNr
        << "}" << (i + 1 < statements_.size() ? "," : "") << nl;
  }
  out << (pretty ? "  " : "") << "]," << nl << (pretty ? "  " : "") << "\"links\": [" << nl;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const auto& l = links_[i];
    out << in << "{\"id\": " << l.id << ", \"source\": " << l.source << ", \"target\": " << l.target
        << ", \"label\": " << jsonString(l.label) << ", \"never\": " << (l.never ? "true" : "false") << "}"
        << (i + 1 < links_.size() ? "," : "") << nl;
  }
  out << (pretty ? "  " : "") << "]" << nl << "}";
  return out.str();
}

}  // namespace orvane::sequencer::interim
