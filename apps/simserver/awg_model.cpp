#include "simserver/awg_model.hpp"

#include <algorithm>

#include "simserver/scenario.hpp"

namespace orvane::sim {
namespace {

constexpr std::string_view kImageSuffix = "/elf/data";

std::int64_t integerOf(const SimValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  return 0;
}

}  // namespace

void AwgModel::addControls() {
  tree_.addNode(stallPath, std::int64_t{0});
  tree_.addNode(crawlPath, std::int64_t{0});
  tree_.addNode(stuckPath, std::int64_t{0});
  tree_.addNode(busyPath, std::int64_t{0});
}

bool AwgModel::applyControl(const std::string& path, const SimValue& value) {
  if (path == stallPath) {
    const std::int64_t percent = integerOf(value);
    if (percent < 0 || percent > 100) throw ScenarioError(path + ": expected 0 to 100");
    stallAt_ = static_cast<double>(percent);
    return true;
  }
  if (path == crawlPath) {
    crawl_ = integerOf(value) != 0;
    return true;
  }
  if (path == stuckPath) {
    stuck_ = integerOf(value) != 0;
    return true;
  }
  if (path == busyPath) {
    busy_ = integerOf(value) != 0;
    return true;
  }
  return false;
}

std::optional<std::string> AwgModel::refusal(const SimNode& imageNode) const {
  if (!imageNode.programImage || !busy_) return std::nullopt;
  return "Device busy.";
}

void AwgModel::imageTaken(const std::string& path) {
  if (!path.ends_with(kImageSuffix)) return;
  const std::string progress = path.substr(0, path.size() - kImageSuffix.size()) + "/elf/progress";
  SimNode* node = tree_.find(progress);
  if (node == nullptr) return;
  if (stuck_) {
    change_(progress, *node, 100.0);
    loading_.erase(progress);
    return;
  }
  change_(progress, *node, 0.0);
  loading_[progress] = true;
}

void AwgModel::beforeRead(const std::string& path) {
  const auto loading = loading_.find(path);
  if (loading == loading_.end()) return;
  SimNode* node = tree_.find(path);
  const double* current = node == nullptr ? nullptr : std::get_if<double>(&node->value);
  if (current == nullptr) {
    loading_.erase(loading);
    return;
  }
  double next = std::min(*current + (crawl_ ? crawlStep : progressStep), 100.0);
  // A stalled transfer leaves the node where the stall value caught it.
  if (stallAt_ > 0 && next >= stallAt_) next = std::max(*current, stallAt_);
  if (next != *current) change_(path, *node, next);
  if (next >= 100.0) loading_.erase(loading);
}

}  // namespace orvane::sim
