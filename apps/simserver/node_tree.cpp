#include "simserver/node_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <set>
#include "foundation/saturating_cast.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::sim {

namespace {

std::string joinLines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + "\n";
  return out;
}

std::unique_ptr<ValueGenerator> makeGenerator(const GeneratorSpec& spec, const SimValue& initial) {
  switch (spec.kind) {
    case GeneratorSpec::Kind::toggling:
      return std::make_unique<TogglingGenerator>(initial, spec.other, spec.period);
    case GeneratorSpec::Kind::sequence:
      return std::make_unique<SequenceGenerator>(spec.values, spec.period);
    case GeneratorSpec::Kind::randomWalk:
      return std::make_unique<RandomWalkGenerator>(spec.walk);
    case GeneratorSpec::Kind::demodStream:
    case GeneratorSpec::Kind::scopeStream:
    case GeneratorSpec::Kind::vectorStream:
    case GeneratorSpec::Kind::pidLoop:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

bool globMatch(const std::string& pattern, const std::string& text) {
  // Iterative match with one backtrack point per '*': linear enough for node paths.
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void applyClamp(const SimNode& node, SimValue& value) {
  if (!node.clamp) return;
  const auto [low, high] = *node.clamp;
  if (auto* d = std::get_if<double>(&value)) {
    *d = std::clamp(*d, low, high);
  } else if (auto* i = std::get_if<std::int64_t>(&value)) {
    const double held = std::clamp(static_cast<double>(*i), std::ceil(low), std::floor(high));
    if (held != static_cast<double>(*i)) *i = saturatingToInt64(held);
  }
}

bool NodeTree::addDevice(const DeviceSpec& device, SimTime origin) {
  if (devices_.contains(device.id)) return false;
  const std::string root = "/" + device.id;
  std::size_t declared = 0;
  auto put = [&](const std::string& relative, SimValue value) {
    SimNode& node = nodes_[root + relative];
    node = SimNode{};
    node.value = std::move(value);
    node.clockbase = device.clockbase;
    node.origin = origin;
    node.clockOffset = device.clockOffset;
    if (device.declaredListing) node.declared = ++declared;
    return &node;
  };
  put("/features/devtype", ByteValue{device.type, true});
  put("/features/options", ByteValue{joinLines(device.options), true});
  put("/system/properties/timebase", 1.0 / device.clockbase);
  for (const NodeSpec& spec : device.nodes) {
    SimNode* node = put(spec.path, spec.value);
    node->setting = spec.setting;
    node->refuseSets = spec.refuseSets;
    node->refuseCode = spec.refuseCode;
    node->clamp = spec.clamp;
    node->programImage = spec.programImage;
    if (!spec.generator) continue;
    if (spec.generator->kind == GeneratorSpec::Kind::demodStream) {
      node->stream = std::make_unique<DemodStream>(spec.generator->demod);
    } else if (spec.generator->kind == GeneratorSpec::Kind::scopeStream) {
      node->scope = std::make_unique<ScopeStream>(spec.generator->scope);
      // A shot from the start, so that a get has something to answer.
      node->value = encodeScopeShot(root + spec.path, spec.generator->scope, 0, stampAt(*node, origin));
    } else if (spec.generator->kind == GeneratorSpec::Kind::vectorStream) {
      node->vectors = std::make_unique<VectorStream>(spec.generator->vectors);
    } else if (spec.generator->kind == GeneratorSpec::Kind::pidLoop) {
      node->pidLoop = std::make_unique<PidLoopStream>(spec.generator->pidLoop);
    } else {
      node->generator = makeGenerator(*spec.generator, spec.value);
    }
  }
  devices_.emplace(device.id, device);
  return true;
}

bool NodeTree::removeDevice(const std::string& id) {
  if (devices_.erase(id) == 0) return false;
  const std::string prefix = "/" + id + "/";
  auto first = nodes_.lower_bound(prefix);
  auto last = first;
  while (last != nodes_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
  nodes_.erase(first, last);
  return true;
}

std::vector<std::string> NodeTree::deviceIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, spec] : devices_) ids.push_back(id);
  return ids;
}

const DeviceSpec* NodeTree::device(const std::string& id) const {
  const auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

void NodeTree::addNode(const std::string& path, SimValue value) {
  SimNode& node = nodes_[path];
  node = SimNode{};
  node.value = std::move(value);
  node.clockbase = 1e9;
}

SimNode* NodeTree::find(const std::string& path) {
  const std::string key = toLowerAscii(path);
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::string NodeTree::normalisePattern(const std::string& expression) {
  std::string pattern = toLowerAscii(expression);
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  if (!pattern.empty() && pattern.front() != '/' && pattern.front() != '*') pattern = "/" + pattern;
  return pattern;
}

bool NodeTree::covers(const std::string& pattern, const std::string& path) {
  if (pattern.empty() || pattern == "*") return true;
  if (globMatch(pattern, path)) return true;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (globMatch(pattern, path.substr(0, slash))) return true;
  }
  return false;
}

std::vector<std::string> NodeTree::match(const std::string& expression) const {
  const std::string pattern = normalisePattern(expression);
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) {
    if (covers(pattern, path)) out.push_back(path);
  }
  return out;
}

std::vector<std::string> NodeTree::list(const std::string& expression, std::uint32_t flags) const {
  std::string pattern = normalisePattern(expression);
  if (pattern == "*") pattern.clear();
  const std::size_t star = pattern.find('*');
  // Relative entries drop the literal part of the expression: up to the level holding its
  // first wildcard, or all of it when it names a branch, or up to the leaf it names.
  std::string base = pattern;
  if (star != std::string::npos || nodes_.contains(pattern)) {
    const std::size_t slash = pattern.rfind('/', star);
    base = slash == std::string::npos ? std::string() : pattern.substr(0, slash);
  }
  const bool recursive = (flags & list_flags::recursive) != 0;
  const bool leavesOnly = (flags & (list_flags::leavesOnly | list_flags::settingsOnly)) != 0;
  std::set<std::string> entries;
  for (const auto& [path, node] : nodes_) {
    if ((flags & list_flags::settingsOnly) != 0 && !node.setting) continue;
    // The shallowest level of this leaf's path that the expression names (0: the root).
    std::size_t named = pattern.empty() ? 0 : std::string::npos;
    for (std::size_t slash = path.find('/', 1); named == std::string::npos; slash = path.find('/', slash + 1)) {
      const std::size_t end = slash == std::string::npos ? path.size() : slash;
      if (globMatch(pattern, path.substr(0, end))) named = end;
      if (slash == std::string::npos) break;
    }
    if (named == std::string::npos) continue;
    // A named branch lists its content from the next level down; a named leaf lists itself.
    std::size_t first = named == path.size() ? named : path.find('/', named + 1);
    if (first == std::string::npos) first = path.size();
    if (leavesOnly) {
      if (recursive || first == path.size()) entries.insert(path);
      continue;
    }
    for (std::size_t end = first;; end = path.find('/', end + 1)) {
      if (end == std::string::npos) end = path.size();
      entries.insert(path.substr(0, end));
      if (end == path.size() || !recursive) break;
    }
  }
  std::vector<std::string> sorted(entries.begin(), entries.end());
  if (leavesOnly) inDeclaredOrder(sorted);
  std::vector<std::string> out;
  out.reserve(sorted.size());
  const bool absolute = (flags & list_flags::absolute) != 0;
  for (const std::string& entry : sorted) {
    if (!absolute) {
      out.push_back(entry.substr(std::min(entry.size(), base.size() + 1)));
    } else if (leavesOnly && declaredRank(entry) != 0) {
      out.push_back(toUpperAscii(entry));
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

std::size_t NodeTree::declaredRank(const std::string& path) const {
  const auto it = nodes_.find(path);
  return it == nodes_.end() ? 0 : it->second.declared;
}

void NodeTree::inDeclaredOrder(std::vector<std::string>& leaves) const {
  // The leaves of one device are adjacent in sorted order; each run of a device that lists in
  // declaration order is put in that order.
  for (auto first = leaves.begin(); first != leaves.end();) {
    const auto device = deviceOf(*first);
    auto last = first + 1;
    if (device && declaredRank(*first) != 0) {
      while (last != leaves.end() && deviceOf(*last) == device) ++last;
      std::sort(first, last, [this](const std::string& a, const std::string& b) {
        return declaredRank(a) < declaredRank(b);
      });
    }
    first = last;
  }
}

std::optional<std::string> NodeTree::deviceOf(const std::string& path) {
  const std::string lower = toLowerAscii(path);
  if (lower.rfind("/dev", 0) != 0) return std::nullopt;
  const std::size_t end = lower.find('/', 1);
  std::string id = lower.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  if (id.size() <= 3 || !std::all_of(id.begin() + 3, id.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return id;
}

}  // namespace orvane::sim
