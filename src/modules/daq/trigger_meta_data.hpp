#pragma once

// Trigger frames on their way from the data acquisition module to its grids: the frame's
// metadata with every path's row of resampled values and spectrum requests, and the two
// queues that carry frames to the spectrum worker and back.

#include <complex>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/daq/trigger_settings.hpp"

namespace orvane {

// The spectrum of one frequency-domain signal of one frame: what the module asks of the
// spectrum worker (the first nine fields) and what the worker answers (the rest).
struct SpectrumRequest {
  double timeBase = 0.0;             // seconds per tick of the node
  std::uint64_t step = 0;            // ticks per grid column
  std::uint64_t firstIndex = 0;      // values row of the real input
  std::uint64_t secondIndex = 0;     // values row of the imaginary input (complex pairs only)
  std::int32_t valueKind = 0;        // 0 plain, 1 complex pair, 2 phase, 3 frequency deviation
  std::int32_t window = 0;           // FFT window type
  double demodTimeConstant = std::numeric_limits<double>::quiet_NaN();  // NaN: no demodulator
  std::uint64_t demodOrder = 0;      // 0: no demodulator
  double frequency = 0.0;            // demodulator frequency the resampler reported, Hz
  std::uint64_t fftLength = 0;       // points transformed
  std::uint64_t binCount = 0;        // grid columns of the spectrum
  std::uint64_t lengthRatio = 1;     // columns per bin of a shortened (preview) spectrum
  double amplitudeScale = 1.0;       // 1 / (coherent gain x FFT length)
  double enbw = 1.0;                 // window's equivalent noise bandwidth in bins
  std::vector<std::complex<double>> spectrum;  // unscaled FFT output

  bool isComplex() const noexcept { return valueKind == 1; }
  bool isFrequencyDeviation() const noexcept { return valueKind == 3; }
};

namespace detail {

// One path's row of a frame: a timestamp and, per subscribed signal of the path, a value for
// every grid column, plus the spectrum requests of its frequency-domain signals.
class NodeTrigMetaData {
 public:
  // Timestamps 0 and values NaN in every column; exact, not a preview, no samples.
  NodeTrigMetaData(std::size_t selectors, std::uint64_t columns);

  // Adds the request under `signal` unless one is there already.
  void addSpectrumRequest(const std::string& signal, double timeBase, std::uint64_t step, std::uint64_t firstIndex,
                          std::uint64_t secondIndex, std::int32_t valueKind, std::int32_t window,
                          double demodTimeConstant, std::uint64_t demodOrder, double frequency);

  void andExact(bool exact) noexcept { exact_ = exact_ && exact; }
  void setPreview(bool preview) noexcept { preview_ = preview; }
  bool isExact() const noexcept { return exact_; }
  bool isPreview() const noexcept { return preview_; }

  std::vector<std::uint64_t> timestamps;
  std::vector<std::vector<double>> values;
  std::map<std::string, SpectrumRequest> spectra;
  std::uint64_t sampleCount = 0;

 private:
  bool exact_ = true;
  bool preview_ = false;
};

// One trigger frame: its event, grid step and delay in columns, and a row per path.
class TriggerMetaData {
 public:
  TriggerMetaData(const TriggerEvent& trigger, std::uint64_t step, double offset)
      : trigger_(trigger), step_(step), offset_(offset) {}

  // The block of `path`, made with these sizes on first request; later requests return it
  // unchanged whatever sizes they pass.
  NodeTrigMetaData& nodeBlock(const std::string& path, std::size_t selectors, std::uint64_t columns);

  const TriggerEvent& trigger() const noexcept { return trigger_; }
  std::uint64_t step() const noexcept { return step_; }
  // The trigger delay in grid columns.
  double offset() const noexcept { return offset_; }
  const std::map<std::string, std::shared_ptr<NodeTrigMetaData>>& nodes() const noexcept { return nodes_; }

 private:
  TriggerEvent trigger_;
  std::uint64_t step_;
  double offset_;
  std::map<std::string, std::shared_ptr<NodeTrigMetaData>> nodes_;
};

using TriggerMetaDataPtr = std::shared_ptr<TriggerMetaData>;

// Frames waiting for the spectrum worker: bounded by the limit the pusher gives, oldest
// dropped first; once stopped, it hands out nothing more.
class MetaDataProcessingQueue {
 public:
  enum class PopResult { record = 0, stopped = 1, timedOut = 2 };

  // Appends `record`, first dropping the oldest records until fewer than `limit` remain (a
  // rate-limited warning tells of the drop). One pusher only.
  void push(TriggerMetaDataPtr record, std::size_t limit);
  // Waits for a record or the stop; true when stopped (`out` stays empty).
  bool pop(TriggerMetaDataPtr& out);
  // As `pop`, waiting at most `microseconds` (0 or less: no wait).
  PopResult popWithin(TriggerMetaDataPtr& out, std::int64_t microseconds);
  // Discards every record, refuses to hand out more and wakes every waiter.
  void stop();
  // Discards every record; the stop state stays.
  void clear();
  // Hands out records again after a stop (a restarted worker).
  void restart();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<TriggerMetaDataPtr> records_;
  bool stopped_ = false;
};

// Frames the spectrum worker has finished, for the module to file. Unbounded: the module
// takes them out in every loop step.
class MetaDataReadyQueue {
 public:
  void push(TriggerMetaDataPtr record);
  // The oldest record, or empty; never waits.
  TriggerMetaDataPtr tryPop();
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<TriggerMetaDataPtr> records_;
};

using MetaDataQueues = std::pair<std::shared_ptr<MetaDataProcessingQueue>, std::shared_ptr<MetaDataReadyQueue>>;

// Both queues emptied, each under its own lock.
void clearMetaDataQueues(MetaDataProcessingQueue& processing, MetaDataReadyQueue& ready);

}  // namespace detail
}  // namespace orvane
