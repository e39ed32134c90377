#include "modules/daq/trigger_meta_data.hpp"

#include <chrono>

#include "foundation/logging.hpp"

namespace orvane::detail {

NodeTrigMetaData::NodeTrigMetaData(std::size_t selectors, std::uint64_t columns)
    : timestamps(columns, 0),
      values(selectors, std::vector<double>(columns, std::numeric_limits<double>::quiet_NaN())) {}

void NodeTrigMetaData::addSpectrumRequest(const std::string& signal, double timeBase, std::uint64_t step,
                                          std::uint64_t firstIndex, std::uint64_t secondIndex,
                                          std::int32_t valueKind, std::int32_t window, double demodTimeConstant,
                                          std::uint64_t demodOrder, double frequency) {
  if (spectra.contains(signal)) return;
  SpectrumRequest request;
  request.timeBase = timeBase;
  request.step = step;
  request.firstIndex = firstIndex;
  request.secondIndex = secondIndex;
  request.valueKind = valueKind;
  request.window = window;
  request.demodTimeConstant = demodTimeConstant;
  request.demodOrder = demodOrder;
  request.frequency = frequency;
  spectra.emplace(signal, std::move(request));
}

NodeTrigMetaData& TriggerMetaData::nodeBlock(const std::string& path, std::size_t selectors, std::uint64_t columns) {
  auto& block = nodes_[path];
  if (!block) block = std::make_shared<NodeTrigMetaData>(selectors, columns);
  return *block;
}

void MetaDataProcessingQueue::push(TriggerMetaDataPtr record, std::size_t limit) {
  std::unique_lock lock(mutex_);
  if (records_.size() >= limit) {
    ORVANE_LOG_RATE_LIMITED(warning, 10)
        << "Too many triggers accumulated on processing queue. Excessive triggers dropped.";
  }
  while (!records_.empty() && records_.size() >= limit) records_.pop_front();
  records_.push_back(std::move(record));
  lock.unlock();
  condition_.notify_one();
}

bool MetaDataProcessingQueue::pop(TriggerMetaDataPtr& out) {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [this] { return stopped_ || !records_.empty(); });
  if (stopped_) return true;
  out = std::move(records_.front());
  records_.pop_front();
  return false;
}

MetaDataProcessingQueue::PopResult MetaDataProcessingQueue::popWithin(TriggerMetaDataPtr& out,
                                                                      std::int64_t microseconds) {
  std::unique_lock lock(mutex_);
  if (microseconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    condition_.wait_until(lock, deadline, [this] { return stopped_ || !records_.empty(); });
  }
  if (stopped_) return PopResult::stopped;
  if (records_.empty()) return PopResult::timedOut;
  out = std::move(records_.front());
  records_.pop_front();
  return PopResult::record;
}

void MetaDataProcessingQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    records_.clear();
    stopped_ = true;
  }
  condition_.notify_all();
}

void MetaDataProcessingQueue::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void MetaDataProcessingQueue::restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

std::size_t MetaDataProcessingQueue::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void MetaDataReadyQueue::push(TriggerMetaDataPtr record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

TriggerMetaDataPtr MetaDataReadyQueue::tryPop() {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return nullptr;
  TriggerMetaDataPtr record = std::move(records_.front());
  records_.pop_front();
  return record;
}

void MetaDataReadyQueue::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::size_t MetaDataReadyQueue::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void clearMetaDataQueues(MetaDataProcessingQueue& processing, MetaDataReadyQueue& ready) {
  processing.clear();
  ready.clear();
}

}  // namespace orvane::detail
