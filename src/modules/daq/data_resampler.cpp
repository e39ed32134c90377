// The grid-assembly routine: exact copy of samples on the column raster, otherwise nearest
// or linear resampling with averaging of dense data and detection of missing samples.

#include "modules/daq/data_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

// How an element gives its value for a selector; the element types without values give NaN.
double valueOf(const CoreTriggerSample& s, std::uint64_t selector) { return s.component(selector); }
double valueOf(const CoreCounterSample& s, std::uint64_t selector) { return s.component(selector); }
double valueOf(const CoreImpedanceSample& s, std::uint64_t selector) { return s.component(selector); }
double valueOf(const CorePwaWave& s, std::uint64_t selector) { return s.selectSignal(selector); }
double valueOf(const CoreComplex& s, std::uint64_t selector) { return s.component(selector); }
double valueOf(const CoreDouble& s, std::uint64_t) { return s.value; }
double valueOf(const CoreDioSample& s, std::uint64_t) { return static_cast<double>(s.bits); }
double valueOf(const CoreAuxInSample& s, std::uint64_t selector) { return s.getSignal(selector); }
double valueOf(const CoreDemodSample& s, std::uint64_t selector) { return s.getSignal(selector); }
double valueOf(const CoreInteger& s, std::uint64_t) { return static_cast<double>(s.value); }
template <class T>
double valueOf(const T&, std::uint64_t) {
  return kNaN;
}

// Where a selector's value lies in the element as a plain double field: its byte offset, or
// -1 when the value is computed (magnitudes, angles, bits) or the element has no such field.
template <class T>
std::ptrdiff_t fieldOffset(std::uint64_t) {
  return -1;
}
template <>
std::ptrdiff_t fieldOffset<CoreDouble>(std::uint64_t) {
  return offsetof(CoreDouble, value);
}
template <>
std::ptrdiff_t fieldOffset<CoreComplex>(std::uint64_t selector) {
  if (selector == 0) return offsetof(CoreComplex, real);
  if (selector == 1) return offsetof(CoreComplex, imag);
  return -1;
}
template <>
std::ptrdiff_t fieldOffset<CoreAuxInSample>(std::uint64_t selector) {
  if (selector == 0) return offsetof(CoreAuxInSample, ch0);
  if (selector == 1) return offsetof(CoreAuxInSample, ch1);
  return -1;
}
template <>
std::ptrdiff_t fieldOffset<CoreDemodSample>(std::uint64_t selector) {
  switch (selector) {
    case 0: return offsetof(CoreDemodSample, x);
    case 1: return offsetof(CoreDemodSample, y);
    case 4: return offsetof(CoreDemodSample, frequency);
    case 5: return offsetof(CoreDemodSample, phase);
    case 6: return offsetof(CoreDemodSample, auxin0);
    case 7: return offsetof(CoreDemodSample, auxin1);
    default: return -1;
  }
}
template <>
std::ptrdiff_t fieldOffset<CoreImpedanceSample>(std::uint64_t selector) {
  switch (selector) {
    case 0: return offsetof(CoreImpedanceSample, realz);
    case 1: return offsetof(CoreImpedanceSample, imagz);
    case 4: return offsetof(CoreImpedanceSample, frequency);
    case 5: return offsetof(CoreImpedanceSample, phase);
    case 6: return offsetof(CoreImpedanceSample, param0);
    case 7: return offsetof(CoreImpedanceSample, param1);
    case 10: return offsetof(CoreImpedanceSample, drive);
    case 11: return offsetof(CoreImpedanceSample, bias);
    default: return -1;
  }
}

// The value of one selector of element type T, resolved once per resampling: a plain field
// is read directly, anything else goes through the element's own selector (which throws for
// a selector it does not know).
template <class T>
struct Selector {
  std::ptrdiff_t offset;
  std::uint64_t index;

  double operator()(const T& sample) const {
    if (offset >= 0) return field(sample);
    return valueOf(sample, index);
  }
  double field(const T& sample) const {
    double value;
    std::memcpy(&value, reinterpret_cast<const char*>(&sample) + offset, sizeof value);
    return value;
  }
};

// Reads selector `s` of `sample`; with `Direct` every selector of the resampling is a plain
// field, so no check is made.
template <bool Direct, class T>
double read(const Selector<T>& s, const T& sample) {
  if constexpr (Direct) {
    return s.field(sample);
  } else {
    return s(sample);
  }
}

// Up to this many selectors are resolved on the stack; more are rare and take the heap.
constexpr std::size_t kInlineSelectors = 8;

template <class T>
class Selectors {
 public:
  explicit Selectors(std::span<const std::uint64_t> indices) : size_(indices.size()) {
    if (size_ > kInlineSelectors) heap_.resize(size_);
    Selector<T>* out = data();
    for (std::size_t j = 0; j < size_; ++j) out[j] = {fieldOffset<T>(indices[j]), indices[j]};
  }
  const Selector<T>* data() const { return size_ > kInlineSelectors ? heap_.data() : inline_; }
  std::size_t size() const { return size_; }
  // Every selector reads a plain field.
  bool direct() const {
    for (std::size_t j = 0; j < size_; ++j) {
      if (data()[j].offset < 0) return false;
    }
    return true;
  }

 private:
  Selector<T>* data() { return size_ > kInlineSelectors ? heap_.data() : inline_; }

  std::size_t size_;
  Selector<T> inline_[kInlineSelectors]{};
  std::vector<Selector<T>> heap_;
};

// The value rows of a block, one pointer per selector, fetched once per resampling.
class Outputs {
 public:
  explicit Outputs(std::vector<std::vector<double>>& values) : size_(values.size()) {
    if (size_ > kInlineSelectors) heap_.resize(size_);
    double** out = data();
    for (std::size_t j = 0; j < size_; ++j) out[j] = values[j].data();
  }
  double* const* data() const { return size_ > kInlineSelectors ? heap_.data() : inline_; }

 private:
  double** data() { return size_ > kInlineSelectors ? heap_.data() : inline_; }

  std::size_t size_;
  double* inline_[kInlineSelectors]{};
  std::vector<double*> heap_;
};

template <class T>
bool earlierThan(const T& sample, std::uint64_t t) {
  return sample.timestamp < t;
}

// The samples of `data` that the window from `start` to `end` reads: those inside it and, where
// the chunk has them, one before and one after it.
template <class T>
auto samplesAround(const std::vector<T>& data, std::uint64_t start, std::uint64_t end) {
  auto first = std::lower_bound(data.begin(), data.end(), start, earlierThan<T>);
  auto last = std::lower_bound(first, data.end(), end, earlierThan<T>);
  if (first != data.begin() && first != data.end()) --first;
  if (last != data.begin() && last != data.end()) ++last;
  return std::pair{first, last};
}

// The selected values of samples written into a block's columns: the values of one sample, the
// line between two samples, or the mean of several samples summed as they come.
template <class T, bool Direct>
class ColumnWriter {
 public:
  ColumnWriter(const Selectors<T>& selection, const Outputs& outputs)
      : select_(selection.data()),
        out_(outputs.data()),
        count_(selection.size()),
        sumHeap_(count_ > kInlineSelectors ? count_ : 0),
        sum_(count_ > kInlineSelectors ? sumHeap_.data() : sumInline_) {}
  ColumnWriter(const ColumnWriter&) = delete;
  ColumnWriter& operator=(const ColumnWriter&) = delete;

  // Begins a new sum.
  void clearSum() { std::fill(sum_, sum_ + count_, 0.0); }
  void add(const T& sample) {
    for (std::size_t j = 0; j < count_; ++j) sum_[j] += read<Direct>(select_[j], sample);
  }
  // The mean of the `n` samples summed, as column `col`.
  void writeMean(std::uint64_t col, std::uint64_t n) const {
    for (std::size_t j = 0; j < count_; ++j) out_[j][col] = sum_[j] / static_cast<double>(n);
  }
  void writeSample(std::uint64_t col, const T& sample) const {
    for (std::size_t j = 0; j < count_; ++j) out_[j][col] = read<Direct>(select_[j], sample);
  }
  // Column `col` at grid time `v` from the samples `before` and `after` around it: the nearest of
  // them, or with `linear` the point of the line between them.
  void writeAt(std::uint64_t col, std::uint64_t v, const T& before, const T& after, bool linear) const {
    const std::uint64_t gap = after.timestamp - before.timestamp;
    const auto sinceBefore = static_cast<std::int64_t>(v - before.timestamp);
    if (!linear) {
      // A column exactly halfway takes the earlier sample.
      writeSample(col, sinceBefore > (static_cast<std::int64_t>(gap) >> 1) ? after : before);
      return;
    }
    if (gap == 0) {
      writeSample(col, before);
      return;
    }
    const double fraction = static_cast<double>(sinceBefore) / static_cast<double>(static_cast<std::int64_t>(gap));
    for (std::size_t j = 0; j < count_; ++j) {
      const double first = read<Direct>(select_[j], before);
      out_[j][col] = first + (read<Direct>(select_[j], after) - first) * fraction;
    }
  }

 private:
  const Selector<T>* const select_;
  double* const* const out_;
  const std::size_t count_;
  double sumInline_[kInlineSelectors] = {};
  std::vector<double> sumHeap_;
  double* const sum_;
};

}  // namespace

// Every class whose samples carry a `timestamp` is resampled, the TRV vectors excepted; any
// other class must be listed as passed over.
template <class T>
void DataResampler::visitNode(const vqData<T>& node) {
  if constexpr (detail::TimedSample<T> && !detail::kTrvVectorSample<T>) {
    resample(node);
    if constexpr (std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreImpedanceSample>) reportFrequency(node);
  } else {
    static_assert(detail::kTrvVectorSample<T> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::string>,
                  "a node class that is neither resampled nor listed as passed over");
  }
}

template <class T>
void DataResampler::resample(const vqData<T>& node) {
  if (isExact(node)) {
    copyExact(node);
  } else {
    interpolate(node);
  }
}

template <class T>
bool DataResampler::isExact(const vqData<T>& node) const {
  // A step below one tick has no raster to lie on.
  if (step_ <= 0 || node.chunks().empty()) return false;
  for (const auto& chunk : node.chunks()) {
    if (chunk->continuousTime.rateChange) return false;
  }
  const ContinuousTime& last = node.chunks().back()->continuousTime;
  if (last.minDelta != static_cast<std::uint64_t>(step_)) return false;
  const auto distance = static_cast<std::int64_t>(last.lastTimestamp - gridStart_);
  return distance % step_ == 0;
}

template <class T>
void DataResampler::copyExact(const vqData<T>& node) {
  const auto step = static_cast<std::uint64_t>(step_);
  const std::uint64_t gridEnd = gridStart_ + columns_ * step;
  const Selectors<T> selection(selectors_);
  const Outputs outputs(target_.values);
  const Selector<T>* const select = selection.data();
  double* const* const out = outputs.data();
  const std::size_t selectorCount = selection.size();
  std::uint64_t* const stamps = target_.timestamps.data();
  std::uint64_t i = 0;
  std::uint64_t n = 0;
  for (const auto& chunk : node.chunks()) {
    const auto& data = chunk->data;
    const auto first = std::lower_bound(data.begin(), data.end(), gridStart_ + i * step, earlierThan<T>);
    const auto last = std::lower_bound(first, data.end(), gridEnd, earlierThan<T>);
    n += static_cast<std::uint64_t>(last - first);
    for (auto sample = first; sample != last; ++sample) {
      while (i < columns_ && gridStart_ + i * step < sample->timestamp) ++i;
      if (i >= target_.timestamps.size()) {
        ORVANE_LOG(error) << "Out of bound access in exact mode due to sudden step size change. "
                          << "This should never happen as the chunk should be removed in this case.";
        break;
      }
      stamps[i] = sample->timestamp;
      for (std::size_t j = 0; j < selectorCount; ++j) out[j][i] = select[j](*sample);
      ++i;
    }
  }
  target_.setPreview(preview_);
  target_.sampleCount = n;
  if (!preview_ && n != columns_) {
    ORVANE_LOG(warning) << "Missed samples in on grid sampling. Number of samples: " << n << ", cols: " << columns_;
  }
}

template <class T>
void DataResampler::interpolate(const vqData<T>& node) {
  target_.andExact(false);
  if (Selectors<T>(selectors_).direct()) {
    interpolateWith<T, true>(node);
  } else {
    interpolateWith<T, false>(node);
  }
}

template <class T, bool Direct>
void DataResampler::interpolateWith(const vqData<T>& node) {
  const bool linear = gridMode_ == kLinearGridMode || gridMode_ == kExactGridMode;
  // A step of 0 ticks puts every column at the grid start: no averaging span.
  const std::uint64_t step = step_ > 0 ? static_cast<std::uint64_t>(step_) : 0;
  const std::uint64_t half = step / 2;
  const std::uint64_t columns = columns_;
  const std::uint64_t gridStart = gridStart_;
  const std::uint64_t windowStart = gridStart < half ? gridStart : gridStart - half;
  const std::uint64_t windowEnd = windowStart + columns * step;
  const Selectors<T> selection(selectors_);
  const Outputs outputs(target_.values);
  ColumnWriter<T, Direct> values(selection, outputs);
  std::uint64_t* const stamps = target_.timestamps.data();

  std::uint64_t col = 0;
  std::uint64_t written = 0;
  const T* previous = nullptr;
  std::uint64_t minGap = 0;
  bool haveMinGap = false;

  for (const auto& chunk : node.chunks()) {
    if (col >= columns) break;
    const auto& data = chunk->data;
    std::uint64_t loss = 0;
    auto [p, e] = samplesAround(data, windowStart, windowEnd);

    bool chunkDone = false;
    while (col < columns && !chunkDone) {
      const std::uint64_t v = gridStart + col * step;
      std::uint64_t averaged = 0;
      std::uint64_t passed = 0;
      const T* next = nullptr;
      bool leaveEmpty = false;
      while (p != e) {
        if (p->timestamp > v) {
          if (previous != nullptr) {
            next = &*p;
          } else {
            leaveEmpty = true;
          }
          break;
        }
        if (passed >= 3 && p->timestamp + half >= v) {
          if (averaged == 0) {
            stamps[col] = p->timestamp;
            values.clearSum();
          }
          values.add(*p);
          ++averaged;
        }
        previous = &*p;
        ++p;
        ++passed;
      }
      if (next == nullptr && !leaveEmpty) {
        // The window ran out before a sample after v turned up.
        if (data.empty()) break;
        if (p == data.begin() && previous != nullptr) {
          next = &*p;
        } else {
          // A chunk whose samples all lie before the window still gives the last value before
          // it; after a scan to the end, previous is that sample already.
          if (p == data.end()) previous = &data.back();
          chunkDone = true;
          continue;
        }
      }
      if (next != nullptr && previous->timestamp <= v) {
        const std::uint64_t gap = next->timestamp - previous->timestamp;
        if (haveMinGap && gap >= 2 * minGap) {
          ++loss;
        } else {
          if (averaged > 0 && linear) {
            for (auto q = data.begin() + (next - data.data()); q != e && q->timestamp < v + half; ++q) {
              values.add(*q);
              ++averaged;
            }
            values.writeMean(col, averaged);
          } else {
            values.writeAt(col, v, *previous, *next, linear);
            stamps[col] = v;
          }
          ++written;
          minGap = haveMinGap ? std::min(minGap, gap) : gap;
          haveMinGap = true;
        }
      }
      ++col;
    }
    if (loss > 0) ORVANE_LOG(debug) << "DataResampler detected sample loss " << loss << " times.";
  }
  target_.setPreview(preview_);
  target_.sampleCount = written;
}

template <class T>
void DataResampler::reportFrequency(const vqData<T>& node) {
  if (frequencyOut_ == nullptr) return;
  for (const auto& chunk : node.chunks()) {
    if (chunk->data.empty()) continue;
    *frequencyOut_ = chunk->data.back().frequency;
    return;
  }
}

template class CoreNodeVisitorFor<DataResampler>;

}  // namespace orvane
