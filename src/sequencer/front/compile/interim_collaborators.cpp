#include "sequencer/front/compile/interim_collaborators.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer::interim {

CustomFunctions::CustomFunctions(const AWGCompilerConfig&, const DeviceConstants&, std::shared_ptr<Wavetable>,
                                 std::shared_ptr<WaveformGenerator> generator, std::shared_ptr<AsmCommands>,
                                 WarningCallback)
    : generator_(std::move(generator)) {}

bool CustomFunctions::hasFunction(const std::string& name) const {
  return math_.hasFunction(name, 0, true) || generator_->hasFunction(name);
}

std::shared_ptr<EvalResults> CustomFunctions::call(const std::string& name,
                                                   const std::vector<EvalResultValue>& arguments,
                                                   const std::shared_ptr<Resources>&) {
  if (math_.hasFunction(name, arguments.size(), false)) {
    std::vector<double> numbers;
    for (const auto& argument : arguments) {
      if (argument.varType != VarType::const_ && argument.varType != VarType::cvar) {
        throw CustomFunctionsException(formatCompilerMessage(71, name));
      }
      numbers.push_back(argument.value.toDouble());
    }
    auto results = makeEvalResults();
    try {
      results->setConstDouble(math_.call(name, numbers));
    } catch (const MathCompilerException& e) {
      throw CustomFunctionsException(e.what());
    }
    return results;
  }
  std::vector<Value> values;
  values.reserve(arguments.size());
  for (const auto& argument : arguments) values.push_back(argument.value);
  try {
    return generator_->callAsEvalResults(name, values);
  } catch (const WaveformGeneratorValueException& e) {
    throw CustomFunctionsValueException(e.what());
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  }
}

void TimingRecorder::addStatement(const Element& element) {
  if (isSuspended()) return;
  const bool known = std::any_of(statements_.begin(), statements_.end(),
                                 [&](const Element& e) { return e.id == element.id; });
  if (!known) statements_.push_back(element);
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
  const bool recorded = std::any_of(statements_.begin(), statements_.end(),
                                    [&](const Element& e) { return e.id == statementId; });
  if (!recorded) return;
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
  std::erase_if(links_, [&](const Link& l) { return removed.count(l.source) || removed.count(l.target); });
}

void TimingRecorder::clear() {
  suspended_ = 0;
  statements_.clear();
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

PrefetchPlanner::PrefetchPlanner(const AWGCompilerConfig&, const DeviceConstants&, std::shared_ptr<AsmCommands>,
                                 std::shared_ptr<Resources>, std::function<void(const std::string&)>) {}

void PrefetchPlanner::setRoot(const std::shared_ptr<Node>& chain, AsmEntry& loadEntry) {
  root_ = Node::create(NodeType::load, loadEntry.asmId);
  root_->next = chain;
  if (chain) chain->parent = root_;
  loadEntry.node = root_;
}

namespace {

// Calls `visit` for every node of the tree under `root`, without recursion.
template <class F>
void forEachNode(const std::shared_ptr<Node>& root, F&& visit) {
  std::vector<std::pair<const Node*, int>> pending;
  if (root) pending.emplace_back(root.get(), 0);
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    visit(*node, depth);
    if (node->next) pending.emplace_back(node->next.get(), depth);
    for (auto it = node->branches.rbegin(); it != node->branches.rend(); ++it) {
      if (*it) pending.emplace_back(it->get(), depth + 1);
    }
    if (node->body) pending.emplace_back(node->body.get(), depth + 1);
  }
}

}  // namespace

std::vector<std::shared_ptr<Waveform>> PrefetchPlanner::waveformsOfDevice(std::uint64_t device) const {
  if (device != 0) throw std::out_of_range("invalid vector subscript");
  std::vector<std::shared_ptr<Waveform>> used;
  std::unordered_set<const Waveform*> seen;
  forEachNode(root_, [&](const Node& node, int) {
    if (node.waveform && seen.insert(node.waveform.get()).second) used.push_back(node.waveform);
  });
  return used;
}

void PrefetchPlanner::printTree(std::ostream& out) const {
  forEachNode(root_, [&](const Node& node, int depth) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << nodeTypeToString(node.type)
        << " asmID " << node.asmId;
    if (node.waveform) out << " " << node.waveform->name;
    out << "\n";
  });
}

}  // namespace orvane::sequencer::interim
