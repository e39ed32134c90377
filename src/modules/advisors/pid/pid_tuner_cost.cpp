#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "modules/advisors/pid/pid_costs.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// Bounds the discarding of queued events before a trial, should a stream never pause.
constexpr std::size_t kMaxStaleEvents = 100000;

struct GainNode {
  PidGain gain;
  const char* leaf;
  const char* label;
};
constexpr GainNode kGainNodes[] = {{PidGain::P, "p", " P = "},
                                   {PidGain::I, "i", " I = "},
                                   {PidGain::D, "d", " D = "},
                                   {PidGain::DLimitTimeConstant, "dlimittimeconstant", " D Limit TC = "}};

}  // namespace

PidTunerCost::PidTunerCost(ClientSession& session, const std::string& device, std::int64_t pid,
                           const PidDeviceModel& model, const PidModelParams& params,
                           const std::atomic<bool>& interrupt)
    : session_(session),
      formatter_("device", device),
      model_(model),
      params_(params),
      interrupt_(&interrupt),
      event_(std::make_unique<VQEvent>()) {
  formatter_.add("pid", std::to_string(pid));
  errorPath_ = formatter_.format("/$device$/pids/$pid$/stream/error");
  session_.subscribe(errorPath_);
  subscribed_ = true;
  try {
    session_.setDouble(path("stream/rate"), kStreamRate);
    // Read once: the count decides before any trial is written whether there is anything to
    // measure at all. A rate read back as NaN or negative gives no samples.
    streamRate_ = session_.getDouble(path("stream/rate"));
    const double n = streamRate_ * params_.tunerAverageTime;
    if (n >= 1.0) samples_ = n >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(n);
  } catch (...) {
    unsubscribeOnce();
    throw;
  }
}

void PidTunerCost::unsubscribeOnce() {
  if (!std::exchange(subscribed_, false)) return;
  try {
    session_.unsubscribe(errorPath_);
  } catch (const VQException& e) {
    ORVANE_LOG(warning) << "Could not unsubscribe PID stream. " << e.what();
  } catch (...) {
  }
}

PidTunerCost::~PidTunerCost() { unsubscribeOnce(); }

std::string PidTunerCost::path(const char* leaf) const {
  return formatter_.format(std::string("/$device$/pids/$pid$/") + leaf);
}

control::Point PidTunerCost::readStartPoint() {
  control::Point x;
  for (const GainNode& node : kGainNodes) {
    if (hasGain(params_.tunerMode, node.gain)) x.push_back(session_.getDouble(path(node.leaf)));
  }
  return x;
}

control::Point PidTunerCost::applyHardwareRules(const control::Point& x) const {
  control::Point realised = x;
  const bool pll = isPllType(params_.pidType);
  std::size_t k = 0;
  for (const GainNode& node : kGainNodes) {
    if (!hasGain(params_.tunerMode, node.gain) || k >= realised.size()) continue;
    double& v = realised[k++];
    if (node.gain == PidGain::DLimitTimeConstant) {
      if (v != 0.0) v = clampDLimitTimeConstant(v, model_);
    } else if (pll) {
      v = node.gain == PidGain::P ? quantizePllP(v) : node.gain == PidGain::I ? quantizePllI(v) : quantizePllD(v);
    }
  }
  return realised;
}

control::Point PidTunerCost::writeGains(const control::Point& x, bool hardwareRules) {
  const control::Point realised = hardwareRules ? applyHardwareRules(x) : x;
  std::ostringstream text;
  std::size_t k = 0;
  for (const GainNode& node : kGainNodes) {
    if (!hasGain(params_.tunerMode, node.gain) || k >= realised.size()) continue;
    const double v = realised[k++];
    session_.setDouble(path(node.leaf), v);
    text << node.label << v;
  }
  ORVANE_LOG(debug) << text.str();
  return realised;
}

double PidTunerCost::operator()(const control::Point& x) {
  ++evaluations_;
  writeGains(x);
  // The sets are acknowledged: what is queued now was measured with the former gains and
  // would be taken for this trial's error.
  VQEvent& stale = *event_;
  for (std::size_t k = 0; k < kMaxStaleEvents; ++k) {
    // A client that falls behind the stream has a long backlog to discard: a set must still
    // interrupt the trial meanwhile.
    if (interrupt_->load(std::memory_order_relaxed)) ORVANE_THROW(VQInterruptException());
    clearEvent(stale);
    session_.pollEvent(stale, 0);
    if (!eventHasData(stale)) break;
  }
  session_.sync();
  const std::uint64_t n = samples_;
  std::uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;
  VQEvent& event = *event_;
  const auto values = eventValueArea(event);
  while (count < n) {
    if (interrupt_->load(std::memory_order_relaxed)) ORVANE_THROW(VQInterruptException());
    clearEvent(event);
    session_.pollEvent(event, 200);
    if (event.valueType == 0 || event.count == 0) continue;
    if (getEventPathLowerCase(event) != errorPath_) continue;
    // Only plain and timestamped doubles carry error values; the count is bounded by what the
    // value area can hold, whatever the event claims.
    std::size_t stride;
    std::size_t offset;
    if (event.valueType == VQ_VALUE_TYPE_DOUBLE) {
      stride = 8;
      offset = 0;
    } else if (event.valueType == VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE) {
      stride = 16;
      offset = 8;
    } else {
      ORVANE_LOG(debug) << "PID Advisor: skipping an error-stream event of value type " << event.valueType << ".";
      continue;
    }
    const std::size_t available = std::min<std::size_t>(event.count, values.size() / stride);
    for (std::size_t s = 0; s < available && count < n; ++s) {
      double v;
      std::memcpy(&v, values.data() + s * stride + offset, sizeof v);
      ++count;
      const double next = mean + (v - mean) / static_cast<double>(count);
      m2 += (v - next) * (v - mean);
      mean = next;
    }
  }
  const double variance = m2 / static_cast<double>(count);
  return variance * variance + mean * mean;
}

}  // namespace orvane
