// The rules that keep duration, delay, buffer size and count, columns and the spectrum
// settings consistent, and the two rules that write demodulator settings for spectra.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/saturating_cast.hpp"
#include "foundation/time_utils.hpp"
#include "modules/daq/data_acquisition_internal.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/framework/demodulator_filter.hpp"
#include "nodes/vq_node.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using daq_detail::demodNode;
using daq_detail::kBufferMargin;

}  // namespace

std::uint64_t DataAcquisitionModule::columnMaximum() const {
  return spectrumEnable_ ? std::uint64_t{1} << 23 : std::uint64_t{1} << 30;
}

// The column count within 2 and the column maximum, and within the cells a signal may hold.
std::uint32_t DataAcquisitionModule::boundColumns(std::uint64_t cols) const {
  cols = std::clamp<std::uint64_t>(cols, 2, columnMaximum());
  return static_cast<std::uint32_t>(cols);
}

void DataAcquisitionModule::adjustDurationToColumns() {
  const double minimum = static_cast<double>(triggerSettings_.gridCols) * timeBase_;
  if (!(triggerSettings_.duration < minimum)) return;
  ORVANE_LOG(warning) << "Duration must not be smaller or equal to zero and must be at least the device time base "
                         "times the number of grid columns. Will change it to "
                      << minimum;
  triggerSettings_.duration = minimum;
  durationParam_->set(minimum);
}

void DataAcquisitionModule::updateBufferForDuration() {
  adjustDurationToColumns();
  if (refreshRate_ > 0.0) {
    bufferSize_ = std::max(1.0 / refreshRate_, minimumBufferSize_);
    bufferSizeParam_->set(bufferSize_);
  }
  const TriggerSettings& ts = triggerSettings_;
  // Computed in doubles: a huge duration must clamp, not overflow the count.
  double wanted = std::ceil((std::abs(ts.delay) + ts.duration + kBufferMargin) / bufferSize_) + 1.0;
  if (!(wanted >= 2.0)) wanted = 2.0;
  if (wanted > static_cast<double>(kMaxBufferCount)) {
    logParamClamped(static_cast<std::int64_t>(kMaxBufferCount), saturatingToInt64(wanted), nullptr,
                    bufferCountParam_->name());
    wanted = static_cast<double>(kMaxBufferCount);
  }
  const auto count = static_cast<std::uint64_t>(wanted);
  if (count != bufferCount_) {
    bufferCount_ = count;
    bufferCountParam_->set(static_cast<std::int64_t>(count));
    resizeBufferHistory();
  }
  readjustDelayAndDuration();
  continuousStarted_ = false;
  bufferDeadline_ = previousDeadline_ + static_cast<std::int64_t>(bufferSize_ * 1000000.0) * 1000;
  ORVANE_LOG(status) << "Updated the Data Acquisition Module buffer size automatically to " << bufferSize_
                     << "s in order to match the requested recording time.";
}

void DataAcquisitionModule::readjustDelayAndDuration() {
  TriggerSettings& ts = triggerSettings_;
  const double history = static_cast<double>(bufferCount_ - 1) * bufferSize_ - kBufferMargin;
  if (ts.delay < -history) {
    ts.delay = -history;
    delayParam_->set(ts.delay);
  }
  if (ts.delay + ts.duration <= history) return;
  ORVANE_LOG(status) << "Readjustment of duration " << history << " " << ts.delay + ts.duration;
  ts.duration = std::min(history, ts.duration);
  ts.delay = std::min(ts.delay, history - ts.duration);
  delayParam_->set(ts.delay);
  durationParam_->set(ts.duration);
}

void DataAcquisitionModule::resizeBufferHistory() {
  for (auto& [path, buffer] : recordings_) buffer->setChunkCount(bufferCount_);
  const std::size_t length = bufferCount_ - 1;
  if (length < processingTimes_.size()) {
    // Keep the newest entries, oldest first: the oldest sits at the next-write index. The
    // recordings let go of the chunks of the entries dropped.
    std::rotate(processingTimes_.begin(), processingTimes_.begin() + static_cast<std::ptrdiff_t>(processingIndex_),
                processingTimes_.end());
    const auto dropped = static_cast<std::ptrdiff_t>(processingTimes_.size() - length);
    heldSince_ = std::max(heldSince_, processingTimes_[static_cast<std::size_t>(dropped - 1)]);
    processingTimes_.erase(processingTimes_.begin(), processingTimes_.begin() + dropped);
    processingIndex_ = 0;
  } else {
    processingTimes_.resize(length, 1);
  }
  continuousStarted_ = false;
}

void DataAcquisitionModule::onGridCols() {
  TriggerSettings& ts = triggerSettings_;
  std::uint32_t cols = boundColumns(ts.gridCols);
  const std::uint64_t maxCols = kMaxCellsPerSignal / std::max<std::uint32_t>(ts.gridRows, 1);
  if (cols > maxCols) {
    logParamClamped(static_cast<std::int64_t>(maxCols), static_cast<std::int64_t>(cols), nullptr,
                    gridColsParam_->name());
    cols = static_cast<std::uint32_t>(maxCols);
  }
  if (cols != ts.gridCols) {
    ts.gridCols = cols;
    gridColsParam_->set(static_cast<std::int64_t>(cols));
  }
  if (ts.gridMode != kExactGridMode) {
    adjustDurationToColumns();
  } else if (stepKnown_) {
    ts.duration = static_cast<double>(static_cast<std::uint64_t>(ts.gridCols) * sampleStep_) * timeBase_;
    ORVANE_LOG(status) << "Updating duration to " << ts.duration << "s (" << sampleStep_ << ")"
                       << " due to a column size change.";
    durationParam_->set(ts.duration);
  }
  restartIfRunning();
}

void DataAcquisitionModule::fitColumnsToSpectrum() {
  bool spectrum = false;
  for (const auto& [path, record] : subscriptions) {
    for (const auto& [name, signal] : record.signals) {
      if (getSigInfo(signal).fft) spectrum = true;
    }
  }
  if (!spectrum) return;
  std::uint32_t cols = 4;
  while (static_cast<std::uint64_t>(cols) * 2 <= triggerSettings_.gridCols) cols *= 2;
  if (cols == triggerSettings_.gridCols) return;
  triggerSettings_.gridCols = cols;
  gridColsParam_->set(static_cast<std::int64_t>(cols));
  ORVANE_LOG(status) << "Found frequency domain signal. Will change column size to " << cols << ".";
}

void DataAcquisitionModule::forceDemodulatorRates() {
  if (!spectrumEnable_) return;
  try {
    for (const auto& [device, infos] : demodInfos_) {
      for (std::size_t k = 0; k < infos.size(); ++k) {
        if (infos[k].watched) session().setDouble(demodNode(device, k, "rate"), frequencySpan_);
      }
    }
  } catch (const VQAPIException& e) {
    ORVANE_LOG(warning) << "Failed to force device nodes for spectrum operation. " << e.what();
  }
}

void DataAcquisitionModule::applyAutoBandwidth() {
  if (!spectrumEnable_ || !autoBandwidth_) return;
  try {
    for (const auto& [device, infos] : demodInfos_) {
      for (std::size_t k = 0; k < infos.size(); ++k) {
        const DemodInfo& info = infos[k];
        if (!info.watched || info.order == 0) continue;
        const double c = std::pow(2.0, 40.0 / (6.0 * static_cast<double>(info.order)));
        const double bandwidth = frequencySpan_ / (4.0 * c);
        const DemodulatorFilter filter(info.order);
        const double timeConstant = filter.getFactor() / (2.0 * std::numbers::pi * std::max(bandwidth, 1e-15));
        session().setDouble(demodNode(device, k, "timeconstant"), timeConstant);
        ORVANE_LOG(status) << "Forcing tc " << timeConstant << "s, order " << info.order << ", rate "
                           << frequencySpan_ << "Hz.";
      }
    }
  } catch (const VQAPIException& e) {
    ORVANE_LOG(warning) << "Failed to force device nodes for spectrum operation. " << e.what();
  }
}

}  // namespace orvane
