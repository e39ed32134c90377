// Sets on plain values, for protocols that answer a set with an outcome rather than with
// binary-message replies.

#include "simserver/simulation.hpp"

#include "simserver/request_support.hpp"

namespace orvane::sim {

using namespace support;

Simulation::SetOutcome Simulation::setValue(const std::string& requestedPath, const SimValue& requested) {
  const std::string path = lower(requestedPath);
  SimNode* node = tree_.find(path);
  if (node == nullptr) {
    const std::uint16_t code = missingCode(path);
    return {code, (code == kDeviceNotFound ? "Device not found: " : "Node not found: ") + requestedPath};
  }
  if (node->refuseSets) return {node->refuseCode, "Node " + path + " refuses sets."};
  const auto mismatch = [&] {
    return SetOutcome{kTypeMismatch, "Node " + path + " holds " + kindName(node->value) + " values, not " +
                                         kindName(requested) + " values."};
  };
  SimValue stored;
  if (std::holds_alternative<std::int64_t>(node->value)) {
    const auto number = integerOf(requested);
    if (!number) return mismatch();
    stored = *number;
  } else if (std::holds_alternative<double>(node->value)) {
    const auto number = numberOf(requested);
    if (!number) return mismatch();
    stored = *number;
  } else if (std::holds_alternative<std::complex<double>>(node->value)) {
    if (!std::holds_alternative<std::complex<double>>(requested)) return mismatch();
    stored = requested;
  } else if (const auto* current = std::get_if<ByteValue>(&node->value)) {
    const auto* bytes = std::get_if<ByteValue>(&requested);
    if (bytes == nullptr) return mismatch();
    stored = ByteValue{bytes->bytes, current->text};
  } else if (std::holds_alternative<VectorValue>(node->value)) {
    const auto* vector = std::get_if<VectorValue>(&requested);
    if (vector == nullptr) return mismatch();
    const std::size_t size = vectorElementBytes(vector->elementType);
    if (size == 0) return {kLengthError, "Unknown vector element type " + std::to_string(vector->elementType) + "."};
    if (vector->data.size() % size != 0) return {kLengthError, "Vector data is not a whole number of elements."};
    if (vector->data.size() > maxVectorBytes) return {kLengthError, "Vector larger than " + std::to_string(maxVectorBytes) + " bytes."};
    stored = requested;
  } else {
    return {kCommandError, "Node " + path + " holds " + kindName(node->value) + " values."};
  }
  applyClamp(*node, stored);
  if (isSimPath(path)) {
    try {
      applyControl(path, stored);
    } catch (const ScenarioError& e) {
      return {kGeneralError, e.what()};
    }
    // The control branch may have replaced the tree's nodes; look the node up again.
    node = tree_.find(path);
    if (node == nullptr) return {};
  }
  change(path, *node, std::move(stored));
  return {};
}

std::optional<Simulation::SyncStamp> Simulation::syncStamp() const {
  const std::vector<std::string> ids = tree_.deviceIds();
  if (ids.empty()) return std::nullopt;
  const DeviceSpec& device = *tree_.device(ids.front());
  return SyncStamp{ids.front(), ticksAt(now_, device.clockbase) + device.clockOffset};
}

std::uint64_t Simulation::addObserver(ChangeObserver observer, SampleObserver samples) {
  observers_.emplace(++lastObserver_, Observer{std::move(observer), std::move(samples)});
  return lastObserver_;
}

void Simulation::removeObserver(std::uint64_t id) { observers_.erase(id); }

}  // namespace orvane::sim
