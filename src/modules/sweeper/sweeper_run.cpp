// The sweeper's worker: one sweep point per step, the samples that belong to it, and the end
// of a sweep.

#include <algorithm>
#include <cmath>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "device/read_device_type.hpp"
#include "modules/framework/demodulator_filter.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "modules/sweeper/sweeper_state.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// How long one wait for samples may block before requests are looked at again.
constexpr std::int64_t kPollMs = 5;
// Events read in one go while draining, so that a fast stream cannot hold the worker.
constexpr int kDrainLimit = 10000;
// Wall time a point may take beyond its settling and averaging before the sweep gives up.
constexpr auto kPointGrace = 10s;

std::string toText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

void Sweeper::run() {
  handleRequests();
  dropRefusedRecords();
  {
    std::unique_lock lock(results_->mutex);
    saving_.update(resultTree(), *deviceType_, lock);
  }
  if (finishedFlag || phase_ == Phase::idle) {
    drainIdle();
    return;
  }
  try {
    step();
  } catch (const std::exception& e) {
    abortSweep(e.what());
  }
}

bool Sweeper::requestWaiting() {
  return requestPending || finishOperation.isPending() || subscribeOperation.isPending() ||
         unsubscribeOperation.isPending() || executeOperation.isPending() || isStopped();
}

void Sweeper::drainIdle() {
  if (subscriptions.empty()) {
    waitForRequests(100ms);
    return;
  }
  // Subscribed nodes keep streaming: read them away so the session's queue stays short.
  try {
    for (int i = 0; i < kDrainLimit && !requestWaiting(); ++i) {
      session().pollEvent(*event_, i == 0 ? 20 : 0);
      if (event_->valueType == 0) break;
    }
  } catch (const std::exception& e) {
    ORVANE_LOG(debug) << "The idle sweeper could not read its session: " << e.what();
    waitForRequests(100ms);
  }
}

void Sweeper::step() {
  if (phase_ == Phase::setValue) {
    setValue();
    return;
  }
  collect();
}

void Sweeper::setValue() {
  const double value = grid_[point_];
  session().syncSetDouble(gridPath_, value);
  // The confirmation comes after every sample the device sent before it took the value: those
  // belong to the old value and are read away here, the newest of them marks the set.
  for (int i = 0; i < kDrainLimit; ++i) {
    session().pollEvent(*event_, 0);
    if (event_->valueType == 0) break;
    takeEvent(*event_, false);
  }
  setTimestamp_ = newestTimestamp_;
  settleTimestamp_ = setTimestamp_ + static_cast<std::uint64_t>(std::ceil(settleSeconds_ / timeBase_));
  for (auto& node : nodes_) node->startPoint();
  pointStarted_ = std::chrono::steady_clock::now();
  phase_ = Phase::collect;
}

void Sweeper::collect() {
  const auto limit = std::chrono::duration<double>(settleSeconds_ + averageSeconds_) + kPointGrace;
  while (!pointComplete()) {
    if (requestWaiting()) return;
    session().pollEvent(*event_, kPollMs);
    if (event_->valueType != 0) {
      takeEvent(*event_, true);
      continue;
    }
    if (std::chrono::steady_clock::now() - pointStarted_ > limit) {
      for (const auto& node : nodes_) {
        if (node->taken == 0) {
          ORVANE_THROW(VQAPIException("No sample of " + node->path + " arrived within " +
                                      toText(std::chrono::duration<double>(limit).count()) +
                                      " s of setting " + gridPath_ + " to " + toText(grid_[point_]) + "."));
        }
      }
      ORVANE_THROW(VQAPIException("The samples for the sweep point at " + toText(grid_[point_]) +
                                  " stopped arriving."));
    }
  }
  storePoint();
}

bool Sweeper::pointComplete() const {
  const auto minimum = static_cast<std::uint64_t>(std::max<std::int64_t>(1, settings_->averagingSamples));
  for (const auto& node : nodes_) {
    if (node->taken < minimum) return false;
    const double span = static_cast<double>(node->lastTimestamp - settleTimestamp_) * timeBase_;
    if (span < averageSeconds_) return false;
  }
  return true;
}

void Sweeper::takeEvent(const VQEvent& event, bool measure) {
  const bool demod = event.valueType == VQ_VALUE_TYPE_DEMOD_SAMPLE;
  const bool impedance = event.valueType == VQ_VALUE_TYPE_IMPEDANCE_SAMPLE;
  if (!demod && !impedance) return;
  const std::string path = toLowerAscii(event.path);
  NodeState* node = nullptr;
  for (auto& candidate : nodes_) {
    if (candidate->path == path && candidate->impedance == impedance) node = candidate.get();
  }
  for (std::size_t i = 0; i < event.count; ++i) {
    std::uint64_t timestamp = 0;
    if (demod) {
      const CoreDemodSample sample(event, i);
      timestamp = sample.timestamp;
      if (measure && node != nullptr && timestamp > settleTimestamp_) {
        std::get<DemodSampleStatistics>(node->statistics).add(sample);
      }
    } else {
      const CoreImpedanceSample sample(event, i);
      timestamp = sample.timestamp;
      if (measure && node != nullptr && timestamp > settleTimestamp_) {
        std::get<ImpedanceSampleStatistics>(node->statistics).add(sample);
      }
    }
    newestTimestamp_ = std::max(newestTimestamp_, timestamp);
    if (!measure || node == nullptr || timestamp <= settleTimestamp_) continue;
    if (node->taken++ == 0) node->firstTimestamp = timestamp;
    node->lastTimestamp = std::max(node->lastTimestamp, timestamp);
  }
}

void Sweeper::storePoint() {
  std::lock_guard lock(results_->mutex);
  std::uint64_t pointTimestamp = 0;
  for (auto& node : nodes_) {
    CoreSweeperWave& wave = node->result->chunks().back()->data.front();
    SweeperPointSettings point;
    if (!node->impedance) point.bandwidth = DemodulatorFilter(order_).timeConstantToBandwidthNep(tc_);
    point.tc = tc_;
    point.tcmeas = tc_;
    point.settling = settleSeconds_;
    point.settimestamp = static_cast<std::int64_t>(setTimestamp_);
    point.nexttimestamp = static_cast<std::int64_t>(node->firstTimestamp);
    wave.storePoint(node->lastTimestamp, grid_[point_], node->statistics, point, point_);
    if (settings_->phaseUnwrap && !node->impedance) wave.unwrapPhase("phase");
    node->result->chunks().back()->header->changedTimestamp = node->lastTimestamp;
    pointTimestamp = std::max(pointTimestamp, node->lastTimestamp);
  }
  lastPointTimestamp_ = std::max(lastPointTimestamp_.load(), pointTimestamp);
  ++pointsDone_;
  phase_ = Phase::setValue;
  if (++point_ < grid_.size()) {
    updateRemainingTime();
    return;
  }
  finishChunks();
  ++loop_;
  if (loops_ != 0 && loop_ >= loops_) {
    phase_ = Phase::idle;
    finishedFlag = true;
    remainingTime_->setDouble(0.0, true);
    return;
  }
  point_ = 0;
  if (loops_ == 0) sweepStarted_ = std::chrono::steady_clock::now();
  startChunks();
}

void Sweeper::abortSweep(const std::string& reason) {
  ORVANE_LOG(error) << "The sweep of " << gridPath_ << " ended early: " << reason;
  std::lock_guard lock(results_->mutex);
  finishChunks();
  phase_ = Phase::idle;
  finishedFlag = true;
}

void Sweeper::updateRemainingTime() {
  const double total = static_cast<double>(grid_.size()) * static_cast<double>(loops_ == 0 ? 1 : loops_);
  const double done = static_cast<double>(loops_ == 0 ? point_ : pointsDone_);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sweepStarted_).count();
  const double remaining = done > 0 ? elapsed / done * (total - done) : std::nan("");
  remainingTime_->setDouble(remaining, true);
}

}  // namespace orvane
