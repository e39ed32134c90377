#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "node_tree.hpp"
#include "node_value.hpp"

namespace orvane::brevixmon {

// One status value of an instrument as a device-state model sees it: a node path relative to
// the device, what kind of property it is, its current value and whether the current update
// pass changed that value.
class Property {
 public:
  // Flag bits. A derived property is computed by its model and never subscribed at the data
  // server; a hidden one is subscribed and used by the model but never sent to clients.
  static constexpr int32_t kPlain = 0;
  static constexpr int32_t kDerived = 1;
  static constexpr int32_t kHidden = 2;

  Property(std::string relPath, int32_t flags) : relPath_(std::move(relPath)), flags_(flags) {}

  // Stores `value` and marks the property updated when it differs from the stored one
  // (`differs`); an equal value changes nothing.
  void setValue(const NodeValue& value);
  void setValue(NodeValue&& value);

  // The text held, or `fallback` while the property holds nothing. Any other alternative
  // throws std::bad_variant_access.
  std::string stringValueOr(const std::string& fallback) const;

  // The integer held, or nothing while the property holds nothing. Any other alternative
  // throws std::bad_variant_access.
  std::optional<int64_t> intValue() const;

  bool hasValue() const { return !std::holds_alternative<std::monostate>(value_); }
  bool isUpdated() const { return updated_; }
  void clearUpdated() { updated_ = false; }
  bool isDerived() const { return (flags_ & kDerived) != 0; }
  bool isHidden() const { return (flags_ & kHidden) != 0; }
  int32_t flags() const { return flags_; }
  const std::string& relPath() const { return relPath_; }
  const NodeValue& value() const { return value_; }

  // Back to nothing, not updated.
  void reset();

 private:
  std::string relPath_;
  int32_t flags_;
  NodeValue value_;
  bool updated_ = false;
};

// The state of one instrument: the status nodes its model needs (as properties keyed by full
// node path "/<devid><relPath>") and the two summaries that clients show, connected and
// executing (each 0, 1 or 2). A model derives from this class, registers every property in its
// constructor and keeps references to the ones it reads (they stay valid for the state's life);
// `evaluate` recomputes the summaries and derived properties from those references only.
// Used on the main thread only.
class DeviceState {
 public:
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;
  virtual ~DeviceState() = default;

  // One update pass: clears the changed flag and every updated flag, stores the last value of
  // every node of `tree` that belongs to one of the properties and, when at least one did,
  // calls `evaluate` once. An exception from `evaluate` leaves this call with whatever the
  // model had already stored.
  void update(const NodeTree& tree);

  // Every property back to nothing and not updated; connected and executing 0; not changed.
  void reset();

  // True when connected or executing changed in the last pass, or a visible property got a
  // different value.
  bool hasChanged() const;

  // The full paths of all properties that are not derived, in the map's order.
  std::vector<std::string> pathsToSubscribe() const;

  // Copies of all properties that are not hidden, in the map's order.
  std::vector<Property> visibleProperties() const;

  // The property registered under the full path `path`, or null.
  const Property* findProperty(const std::string& path) const;

  // Number of registered properties.
  size_t propertyCount() const { return properties_.size(); }

  // Registers the property `relPath` under "/<devid><relPath>" unless that key exists; returns
  // the stored property (an existing one keeps the flags it was first registered with). For
  // the constructors of models and of the channel records they hold; the property set is fixed
  // after construction.
  Property& addProperty(const std::string& relPath, int32_t flags);

  const std::string& devid() const { return devid_; }
  int32_t connected() const { return connected_; }
  int32_t executing() const { return executing_; }

 protected:
  explicit DeviceState(std::string devid) : devid_(std::move(devid)) {}

  // Recomputes connected, executing and the derived properties. Called only by `update`.
  virtual void evaluate() = 0;

  // Store a summary; a different value marks the state changed.
  void setConnected(int32_t value);
  void setExecuting(int32_t value);

 private:
  std::string devid_;
  bool changed_ = false;
  int32_t connected_ = 0;
  int32_t executing_ = 0;
  // Node-based, so references handed out by `addProperty` stay valid.
  std::unordered_map<std::string, Property> properties_;
};

// The model of an instrument type without a model: no properties, nothing to evaluate.
class DeviceStateNull final : public DeviceState {
 public:
  explicit DeviceStateNull(std::string devid) : DeviceState(std::move(devid)) {}

 private:
  void evaluate() override {}
};

}  // namespace orvane::brevixmon
