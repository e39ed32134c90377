#include "simserver/node_tree.hpp"

#include <algorithm>
#include <cctype>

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
    case GeneratorSpec::Kind::randomWalk:
      return std::make_unique<RandomWalkGenerator>(spec.walk);
    case GeneratorSpec::Kind::demodStream:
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

bool NodeTree::addDevice(const DeviceSpec& device, SimTime origin) {
  if (devices_.contains(device.id)) return false;
  const std::string root = "/" + device.id;
  auto put = [&](const std::string& relative, SimValue value) {
    SimNode& node = nodes_[root + relative];
    node = SimNode{};
    node.value = std::move(value);
    node.clockbase = device.clockbase;
    node.origin = origin;
    return &node;
  };
  put("/features/devtype", ByteValue{device.type, true});
  put("/features/options", ByteValue{joinLines(device.options), true});
  put("/system/properties/timebase", 1.0 / device.clockbase);
  for (const NodeSpec& spec : device.nodes) {
    SimNode* node = put(spec.path, spec.value);
    if (!spec.generator) continue;
    if (spec.generator->kind == GeneratorSpec::Kind::demodStream) {
      node->stream = std::make_unique<DemodStream>(spec.generator->demod);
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
  std::string key = path;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<std::string> NodeTree::match(const std::string& expression) const {
  std::string pattern = expression;
  std::transform(pattern.begin(), pattern.end(), pattern.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  if (!pattern.empty() && pattern.front() != '/' && pattern.front() != '*') pattern = "/" + pattern;
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) {
    if (pattern.empty() || pattern == "*") {
      out.push_back(path);
      continue;
    }
    // The node itself, or any ancestor of it, matches.
    bool matched = globMatch(pattern, path);
    for (std::size_t slash = path.find('/', 1); !matched && slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      matched = globMatch(pattern, path.substr(0, slash));
    }
    if (matched) out.push_back(path);
  }
  return out;
}

std::optional<std::string> NodeTree::deviceOf(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("/dev", 0) != 0) return std::nullopt;
  const std::size_t end = lower.find('/', 1);
  std::string id = lower.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  if (id.size() <= 3 || !std::all_of(id.begin() + 3, id.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return id;
}

}  // namespace orvane::sim
