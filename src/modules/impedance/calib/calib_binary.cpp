#include "modules/impedance/calib/calib_binary.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/exceptions.hpp"
#include "modules/impedance/calib/calib_data.hpp"

namespace orvane {
namespace {

constexpr std::size_t kPointRecordSize = 104;
constexpr std::size_t kReferenceBlockSize = 128;

// Writes little-endian values into a buffer sized beforehand; the cursor moves past each value.
class ImageWriter {
 public:
  explicit ImageWriter(std::uint8_t* image) : image_(image) {}

  std::size_t offset() const { return offset_; }
  void skip(std::size_t bytes) { offset_ += bytes; }

  template <class T>
  void put(T value) {
    putAt(offset_, value);
    offset_ += sizeof(T);
  }

  template <class T>
  void putAt(std::size_t offset, T value) {
    static_assert(std::is_arithmetic_v<T>);
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(image_ + offset, bytes, sizeof(T));
  }

  void putOffset(std::size_t offset) { put(static_cast<std::int32_t>(offset)); }
  void putOffsetAt(std::size_t at, std::size_t offset) { putAt(at, static_cast<std::int32_t>(offset)); }

  // The text cut to `width` bytes; the rest of the field stays zero.
  void putText(const std::string& text, std::size_t width) {
    std::memcpy(image_ + offset_, text.data(), std::min(text.size(), width));
    offset_ += width;
  }

  void putComplex(std::complex<double> value) {
    put(value.real());
    put(value.imag());
  }

  void putPair(const std::pair<double, double>& value) {
    put(value.first);
    put(value.second);
  }

 private:
  std::uint8_t* image_;
  std::size_t offset_ = 0;
};

std::size_t headerSize(std::size_t delays, std::size_t limits4T, std::size_t limits2T) {
  return 168 + 8 * delays + 8 + 16 * limits4T + 8 + 16 * limits2T;
}

std::size_t traceSize(const CalibTrace& trace) {
  return 20 + 4 * trace.voltageRanges.size() + 8 + 4 * trace.currentRanges.size() + kReferenceBlockSize + 8 +
         kPointRecordSize * trace.frequency.size();
}

void writeTrace(ImageWriter& w, const CalibTrace& t) {
  const std::size_t begin = w.offset();
  w.skip(8);  // end and point-table offsets, known below
  w.put(t.flags);
  w.put(t.voltageChannel);
  w.put(static_cast<std::int32_t>(t.voltageRanges.size()));
  for (const float range : t.voltageRanges) w.put(range);
  w.put(t.currentChannel);
  w.put(static_cast<std::int32_t>(t.currentRanges.size()));
  for (const float range : t.currentRanges) w.put(range);
  w.putPair(t.shortRL);
  w.putPair(t.openRC);
  w.putPair(t.loadRC);
  w.put(t.outputChannel);
  w.put(t.extVoltageGain);
  w.put(t.extCurrentGain);
  w.skip(4);
  w.put(t.voltageOffset);
  w.put(t.currentOffset);
  w.putPair(t.short2TRL);
  w.putPair(t.open2TRC);
  w.putPair(t.load2TRC);

  const std::size_t pointTable = w.offset();
  w.putOffsetAt(begin + 4, pointTable);
  w.put(static_cast<std::int32_t>(t.frequency.size()));
  w.put(static_cast<std::int32_t>(kPointRecordSize));
  for (std::size_t i = 0; i < t.frequency.size(); ++i) {
    w.put(t.frequency[i]);
    for (const ComplexList& list : t.stepValues) w.putComplex(list[i]);
  }
  w.putOffsetAt(begin, w.offset());
}

}  // namespace

void writeCalibBinaryData(const CalibData& data, std::vector<std::uint8_t>& buffer) {
  if (data.traces.empty()) {
    buffer.clear();
    return;
  }

  const ComplexList* limits4T = &data.freqLimit4T;
  const ComplexList* limits2T = &data.freqLimit2T;
  CalibData defaults;
  if (limits4T->size() != 8 || limits2T->size() != 8) {
    defaults.setDefaultFreqLimits();
    limits4T = &defaults.freqLimit4T;
    limits2T = &defaults.freqLimit2T;
  }

  std::size_t total = headerSize(data.compDelay.size(), limits4T->size(), limits2T->size());
  for (const CalibTrace& trace : data.traces) {
    for (const ComplexList& list : trace.stepValues) {
      if (list.size() < trace.frequency.size()) {
        ORVANE_THROW(VQException("Impedance calibration trace has fewer compensation values than frequencies."));
      }
    }
    total += traceSize(trace);
  }
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    ORVANE_THROW(VQException("Impedance calibration data too large for its image."));
  }

  std::vector<std::uint8_t> image(total, 0);
  ImageWriter w(image.data());
  w.skip(4);  // total size, written last
  w.put(data.version);
  w.putOffset(headerSize(data.compDelay.size(), limits4T->size(), limits2T->size()) - 8);
  w.put(data.mode);
  w.put(static_cast<std::int32_t>(data.traces.size()));
  w.put(data.version);
  w.putText(data.device, 8);
  w.putText(data.preamp, 8);
  w.putText(data.time, 32);
  w.putText(data.comment, 32);
  w.putText(data.lastInternalCalib, 32);
  w.put(data.start);
  w.put(data.stop);
  w.put(data.points);
  w.put(static_cast<std::int32_t>(data.compDelay.size()));
  w.skip(4);
  for (const double delay : data.compDelay) w.put(delay);
  w.put(static_cast<std::int32_t>(limits4T->size()));
  w.skip(4);
  for (const auto& limit : *limits4T) w.putComplex(limit);
  w.put(static_cast<std::int32_t>(limits2T->size()));
  w.skip(4);
  for (const auto& limit : *limits2T) w.putComplex(limit);

  for (const CalibTrace& trace : data.traces) writeTrace(w, trace);
  w.putOffsetAt(0, w.offset());
  buffer = std::move(image);
}

}  // namespace orvane
