// Trigger frame processing: pseudo-triggers of the continuous mode, the sample step of the
// exact mode, and once per buffer period the cutting of every ready trigger event's frame
// from the recordings onto the grid columns, handed to the spectrum worker.

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/logging.hpp"
#include "foundation/saturating_cast.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "modules/daq/data_acquisition_internal.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/daq/data_resampler.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {
namespace {

// The processing queue never holds more frames than this, whatever the history asks.
constexpr std::size_t kMaxQueuedFrames = 256;
using daq_detail::kBufferMargin;

// trunc(x) for a positive ratio that should be whole, forgiving the last bits of rounding of
// the division that made it (a duration of exactly s x cols ticks gives step s, not s - 1).
std::int64_t truncRatio(double x) {
  if (!std::isfinite(x)) return x > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  const double rounded = std::round(x);
  if (std::abs(x - rounded) <= 1e-9 * std::max(1.0, std::abs(x))) return saturatingToInt64(rounded);
  return saturatingToInt64(std::trunc(x));
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// t moved by `ticks` (negative: earlier), not before tick 0.
std::uint64_t shiftedTicks(std::uint64_t t, std::int64_t ticks) {
  if (ticks >= 0) return saturatingAdd(t, static_cast<std::uint64_t>(ticks));
  const std::uint64_t back = static_cast<std::uint64_t>(-(ticks + 1)) + 1;
  return t > back ? t - back : 0;
}

bool endsWithLowpass(const std::string& path) {
  constexpr std::string_view suffix = "lowpass";
  return path.size() >= suffix.size() &&
         equalsIgnoringAsciiCase(std::string_view(path).substr(path.size() - suffix.size()), suffix);
}

}  // namespace

void DataAcquisitionModule::scheduleContinuousTriggers() {
  const TriggerSettings& ts = triggerSettings_;
  if (!continuousStarted_) {
    const std::int64_t ticksPerCol =
        saturatingToInt64(ts.duration / (static_cast<double>(ts.gridCols) * timeBase_) + 0.5);
    std::int64_t k = ts.gridCols;
    if (spectrumEnable_ && overlapped_) {
      k = std::max<std::int64_t>(
          1, saturatingToInt64(bufferSize_ / (static_cast<double>(ticksPerCol) * timeBase_) + 0.5));
    }
    continuousStep_ = static_cast<std::uint64_t>(std::max<std::int64_t>(ticksPerCol, 0) * k);
    lastPseudoTrigger_ = newestTimestamp_;
    continuousStarted_ = true;
    return;
  }
  if (continuousStep_ == 0 || lastPseudoTrigger_ + continuousStep_ >= newestTimestamp_) return;
  const std::uint64_t keep =
      std::max<std::uint64_t>(bufferCount_, static_cast<std::uint64_t>(saturatingToInt64(bufferSize_ / ts.duration)));
  // Steps due: the largest s with last + s x step < newest.
  const std::uint64_t due = (newestTimestamp_ - lastPseudoTrigger_ - 1) / continuousStep_;
  if (due > 2 * keep + 1) {
    // The schedule began before real timestamps (or stalled): jump to the newest complete
    // step rather than queueing events whose data the buffers no longer hold.
    lastPseudoTrigger_ += (due - 1) * continuousStep_;
  }
  // Beyond the bound only the events whose frames begin before the samples the recordings
  // hold are let go. The others wait for a pass that comes late (a worker behind the stream
  // sees more frames between two passes than one buffer period makes), and their frames can
  // still be cut whole.
  const auto lost = [this](const TriggerEvent& event) { return frameSpan(event).first <= heldSince_; };
  while (lastPseudoTrigger_ + continuousStep_ < newestTimestamp_) {
    while (triggerEvents_.size() > 2 * keep && lost(triggerEvents_.front())) triggerEvents_.pop_front();
    lastPseudoTrigger_ += continuousStep_;
    triggerEvents_.push_back({lastPseudoTrigger_, 0});
  }
}

void DataAcquisitionModule::detectSampleStep() {
  bool any = false;
  std::uint64_t minStep = 0;
  for (const auto& [path, buffer] : recordings_) {
    if (endsWithLowpass(path) || buffer->hasNoChunks()) continue;
    const std::uint64_t delta = buffer->getLastChunkMinDelta();
    minStep = any ? std::min(minStep, delta) : delta;
    any = true;
  }
  if (!any) return;
  if (minStep == 0) {
    ORVANE_LOG(status) << "Rate change detected.";
    return;
  }
  if (stepKnown_ && minStep == sampleStep_) return;
  stepKnown_ = true;
  sampleStep_ = minStep;
  if (triggerSettings_.gridMode != kExactGridMode) return;
  triggerSettings_.duration = static_cast<double>(sampleStep_ * triggerSettings_.gridCols) * timeBase_;
  durationParam_->set(triggerSettings_.duration);
  ORVANE_LOG(status) << "Updating duration to " << triggerSettings_.duration << "s (" << sampleStep_ << ")"
                     << " to get samples on grid.";
  detail::clearMetaDataQueues(*queues_.first, *queues_.second);
  gridBuffers_.clear();
  currentRow_ = 0;
  rowDone_ = true;
  updateBufferForDuration();
}

DataAcquisitionModule::FrameSpan DataAcquisitionModule::frameSpan(const TriggerEvent& event) const {
  const TriggerSettings& ts = triggerSettings_;
  const std::uint64_t cols = ts.gridCols;
  const std::int64_t step = truncRatio(ts.duration / (static_cast<double>(cols) * timeBase_));
  const double g = ts.duration > 0.0 ? ts.delay / ts.duration * static_cast<double>(cols) : 0.0;
  std::int64_t offset = 0;
  if (ts.gridMode == kExactGridMode) {
    offset = step * saturatingToInt64(std::trunc(g >= 0.0 ? g + 0.5 : g - 0.5));
  } else {
    offset = saturatingToInt64(std::trunc(g * static_cast<double>(step)));
  }
  std::uint64_t first = event.timestamp + static_cast<std::uint64_t>(offset);
  if (offset < 0 && static_cast<std::uint64_t>(-offset) > event.timestamp) first = 0;
  const auto columnStep = static_cast<std::uint64_t>(std::max<std::int64_t>(step, 0));
  const std::uint64_t gaps = cols > 0 ? cols - 1 : 0;
  const std::uint64_t length = columnStep != 0 && gaps > std::numeric_limits<std::uint64_t>::max() / columnStep
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : gaps * columnStep;
  return {step, g, first, saturatingAdd(first, length)};
}

void DataAcquisitionModule::handleFrame(const TriggerEvent& event, bool preview, std::size_t queueLimit) {
  const TriggerSettings& ts = triggerSettings_;
  const std::uint64_t cols = ts.gridCols;
  const FrameSpan span = frameSpan(event);
  const std::int64_t step = span.step;
  const double g = span.offsetCols;
  const std::uint64_t frameStart = span.first;

  auto frame = std::make_shared<detail::TriggerMetaData>(event, static_cast<std::uint64_t>(std::max<std::int64_t>(step, 0)), g);
  for (const auto& [path, buffer] : recordings_) {
    const auto record = subscriptions.find(path);
    if (record == subscriptions.end()) continue;
    const std::vector<std::uint64_t>& fieldIndices = record->second.fieldIndices;
    detail::NodeTrigMetaData& block = frame->nodeBlock(path, fieldIndices.size(), cols);
    double frequency = 0.0;
    DataResampler resampler(block, fieldIndices, frameStart, step, cols, ts.gridMode, &frequency, preview);
    buffer->accept(resampler);

    for (const auto& [name, signal] : record->second.signals) {
      if (signal.mode == subscriptionNone) continue;
      const DataAcquisitionModuleSigInfo& info = getSigInfo(signal);
      if (!info.fft) continue;
      std::uint64_t order = 0;
      double timeConstant = std::nan("");
      if (const auto [isDemod, index] = demodIndexOfPath(path); isDemod) {
        const auto infos = demodInfos_.find(toLowerAscii(record->second.device));
        if (infos != demodInfos_.end() && index < infos->second.size()) {
          order = static_cast<std::uint64_t>(std::max<std::int64_t>(infos->second[index].order, 0));
          timeConstant = infos->second[index].timeConstant;
        }
      }
      const auto positionOf = [&](std::int64_t index) -> std::uint64_t {
        const auto found = std::find(fieldIndices.begin(), fieldIndices.end(), static_cast<std::uint64_t>(index));
        if (found != fieldIndices.end()) return static_cast<std::uint64_t>(found - fieldIndices.begin());
        ORVANE_LOG(error) << "Unknown signal index, using first registered signal.";
        return 0;
      };
      const std::uint64_t first = positionOf(info.signalIndex);
      const std::uint64_t second = info.valueKind == DataAcquisitionModuleSigInfo::complexPair ? positionOf(info.secondIndex) : 0;
      block.addSpectrumRequest(info.signalName, buffer->timeBase(), static_cast<std::uint64_t>(std::max<std::int64_t>(step, 0)),
                               first, second, info.valueKind, fftWindow_, timeConstant, order, frequency);
    }
  }
  queues_.first->push(std::move(frame), queueLimit);
}

void DataAcquisitionModule::processTriggers() {
  if (forcePending_.exchange(false)) triggerEvents_.push_back({newestTimestamp_, 0});
  if (triggerSettings_.type == kContinuousTrigger) scheduleContinuousTriggers();
  if (!triggered_ && !triggerEvents_.empty()) {
    triggered_ = true;
    triggeredParam_->set(std::int64_t{1});
  }
  passStart_ = steadyNanoseconds();
  if (passStart_ <= bufferDeadline_) return;

  if (!device_.empty()) {
    if (const auto lowpass = recordings_.find(lowpassPath()); lowpass != recordings_.end()) {
      for (auto& [path, trigger] : triggers_) trigger->takeLowpassSamples(*lowpass->second);
    }
  }
  detectSampleStep();

  const TriggerSettings& ts = triggerSettings_;
  const std::int64_t delayTicks = saturatingToInt64(ts.delay / timeBase_);
  const std::uint64_t halfMargin = static_cast<std::uint64_t>(saturatingToInt64(kBufferMargin / timeBase_)) / 2;
  const std::uint64_t oldest = processingTimes_.empty() ? newestTimestamp_ : processingTimes_[processingIndex_];
  // Behind the stream (a worker that runs late sees less than a buffer period of samples
  // between two passes), the samples after the oldest chunk span less than a frame needs
  // before the newest one; with the stream keeping pace they span more (the buffer count is
  // made for that).
  const std::uint64_t needed = saturatingAdd(
      static_cast<std::uint64_t>(saturatingToInt64((std::abs(ts.delay) + ts.duration) / timeBase_)), halfMargin);
  const bool behind = newestTimestamp_ - std::min(oldest, newestTimestamp_) < needed;
  // An event is due once its frame (from the trigger plus the delay, not before tick 0) begins
  // no later than half the margin after the oldest processing time, as the chunk before that
  // time goes with this pass (the ring's first entries, 1, stand for passes before any
  // timestamp); behind the stream at once. A due frame is cut once the recordings reach its
  // last column.
  const bool anyDue = oldest > 1;
  const std::uint64_t dueBefore = saturatingAdd(oldest, halfMargin);
  std::size_t ready = 0;
  for (const TriggerEvent& event : triggerEvents_) {
    if (!behind && (!anyDue || shiftedTicks(event.timestamp, delayTicks) > dueBefore)) break;
    if (frameSpan(event).last > newestTimestamp_) break;
    ++ready;
  }
  // Behind the stream the chunks stay, so that a waiting frame, or one whose trigger is still
  // to come, finds its first columns. Samples that came without moving the newest timestamp
  // cannot complete a frame: they let the chunks move on as ever.
  const std::uint64_t samples = recordedSamples_.load(std::memory_order_relaxed);
  const bool keepChunks = behind && (newestTimestamp_ != newestAtPass_ || samples == samplesAtPass_);
  newestAtPass_ = newestTimestamp_;
  samplesAtPass_ = samples;
  const double wanted = static_cast<double>(std::max<std::uint32_t>(ts.gridRepetitions, 1)) *
                        static_cast<double>(std::max<std::uint32_t>(ts.gridRows, 1)) *
                        static_cast<double>(historyLength) * passFactor_;
  const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(5, saturatingToInt64(std::trunc(wanted))));
  if (ready > limit) {
    ORVANE_LOG_RATE_LIMITED(warning, 10)
        << "More trigger events ready than one processing pass takes. The oldest events were dropped.";
    triggerEvents_.erase(triggerEvents_.begin(), triggerEvents_.begin() + static_cast<std::ptrdiff_t>(ready - limit));
    ready = limit;
  }
  const std::size_t queueLimit = std::min(limit, kMaxQueuedFrames);
  if (preview_ && ready == 0 && framesInGrid_ == 0 && gridCount_ == 0 && !triggerEvents_.empty()) {
    handleFrame(triggerEvents_.front(), true, queueLimit);
  }
  for (std::size_t k = 0; k < ready; ++k) {
    const TriggerEvent event = triggerEvents_.front();
    triggerEvents_.pop_front();
    handleFrame(event, false, queueLimit);
  }

  if (!keepChunks) {
    for (auto& [path, buffer] : recordings_) {
      if (buffer->chunkCount() >= 2) buffer->shiftBuffer();
    }
    if (!processingTimes_.empty()) {
      heldSince_ = std::max(heldSince_, processingTimes_[processingIndex_]);
      processingTimes_[processingIndex_] = newestTimestamp_;
      processingIndex_ = (processingIndex_ + 1) % processingTimes_.size();
    }
  }
  previousDeadline_ = bufferDeadline_;
  bufferDeadline_ = passStart_ + static_cast<std::int64_t>(bufferSize_ * 1e6) * 1000;
  triggeredParam_->set(std::int64_t{triggered_ ? 1 : 0});
  triggered_ = false;

  const std::int64_t elapsedMs = (steadyNanoseconds() - passStart_) / 1000000;
  if (elapsedMs > 100) {
    passFactor_ = std::max(0.001, 50.0 / static_cast<double>(elapsedMs) * passFactor_);
  } else if (elapsedMs < 50) {
    passFactor_ = std::min(1.0, passFactor_ * 1.1);
  }
}

}  // namespace orvane
