#include "device_state.hpp"

namespace orvane::brevixmon {

void Property::setValue(const NodeValue& value) {
  if (!differs(value_, value)) return;
  value_ = value;
  updated_ = true;
}

void Property::setValue(NodeValue&& value) {
  if (!differs(value_, value)) return;
  value_ = std::move(value);
  updated_ = true;
}

std::string Property::stringValueOr(const std::string& fallback) const {
  if (!hasValue()) return fallback;
  return std::get<std::string>(value_);
}

std::optional<int64_t> Property::intValue() const {
  if (!hasValue()) return std::nullopt;
  return std::get<int64_t>(value_);
}

void Property::reset() {
  value_ = std::monostate{};
  updated_ = false;
}

Property& DeviceState::addProperty(const std::string& relPath, int32_t flags) {
  std::string path = "/" + devid_ + relPath;
  auto found = properties_.find(path);
  if (found != properties_.end()) return found->second;
  return properties_.emplace(std::move(path), Property(relPath, flags)).first->second;
}

void DeviceState::update(const NodeTree& tree) {
  changed_ = false;
  for (auto& [path, property] : properties_) property.clearUpdated();

  // Every key of this device begins with "/<devid>/", and the tree is ordered by path: only the
  // run of nodes with that prefix can match, which keeps a pass over a large tree cheap.
  const std::string prefix = "/" + devid_ + "/";
  bool matched = false;
  for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.starts_with(prefix); ++it) {
    if (!it->second) continue;
    auto property = properties_.find(it->second->name());
    if (property == properties_.end()) continue;
    property->second.setValue(getLastValue(*it->second));
    matched = true;
  }
  if (matched) evaluate();
}

void DeviceState::reset() {
  for (auto& [path, property] : properties_) property.reset();
  connected_ = 0;
  executing_ = 0;
  changed_ = false;
}

bool DeviceState::hasChanged() const {
  if (changed_) return true;
  for (const auto& [path, property] : properties_) {
    if (property.isUpdated() && !property.isHidden()) return true;
  }
  return false;
}

std::vector<std::string> DeviceState::pathsToSubscribe() const {
  std::vector<std::string> paths;
  for (const auto& [path, property] : properties_) {
    if (!property.isDerived()) paths.push_back(path);
  }
  return paths;
}

std::vector<Property> DeviceState::visibleProperties() const {
  std::vector<Property> visible;
  visible.reserve(properties_.size());
  for (const auto& [path, property] : properties_) {
    if (!property.isHidden()) visible.push_back(property);
  }
  return visible;
}

const Property* DeviceState::findProperty(const std::string& path) const {
  auto found = properties_.find(path);
  return found == properties_.end() ? nullptr : &found->second;
}

void DeviceState::setConnected(int32_t value) {
  if (value == connected_) return;
  connected_ = value;
  changed_ = true;
}

void DeviceState::setExecuting(int32_t value) {
  if (value == executing_) return;
  executing_ = value;
  changed_ = true;
}

}  // namespace orvane::brevixmon
