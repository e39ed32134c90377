#include "samples/vector_data.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/vector_element_type.hpp"
#include "samples/event_reading.hpp"

namespace orvane {

namespace {

constexpr uint32_t kComplexSampleFlag = 0x10000;

// Raw waveform integers are full scale at ±131071.
constexpr double kWaveformFullScale = 131071.0;

// A float or double element truncated toward zero to 64 bits, of which the low 32 are kept.
// Values without a 64-bit integer part (NaN, infinities, beyond ±2^63) give 0 rather than
// undefined behaviour.
int32_t truncatedLow32(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v >= -kLimit && v < kLimit)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
}

template <class T>
T elementAt(const ByteVector& bytes, std::size_t i) {
  T v;
  std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof v);
  return v;
}

// Reads header fields where the received bytes hold them; a field beyond them keeps the
// value it has.
class HeaderReader {
 public:
  explicit HeaderReader(const ByteVector& bytes) : bytes_(bytes) {}

  template <class T>
  void read(std::size_t offset, T& field) const {
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&field, bytes_.data() + offset, sizeof(T));
  }

 private:
  const ByteVector& bytes_;
};

void checkMajorVersion(const ExtraHeaderVersion& version) {
  if (version.major != 0) throwExtraHeaderVersionNotSupported(version);
}

// Complete (even, odd) pairs of raw values, each scaled.
std::vector<std::complex<double>> scaledPairs(const std::vector<int32_t>& raw, double scale) {
  std::vector<std::complex<double>> values;
  values.reserve(raw.size() / 2);
  for (std::size_t k = 0; k + 1 < raw.size(); k += 2) {
    values.emplace_back(raw[k] * scale, raw[k + 1] * scale);
  }
  return values;
}

}  // namespace

std::complex<double> ComplexSampleView::complexDouble(std::size_t i) const {
  double parts[2];
  std::memcpy(parts, bytes + i * sizeof parts, sizeof parts);
  return {parts[0], parts[1]};
}

std::array<int64_t, 2> ComplexSampleView::integerPair(std::size_t i) const {
  std::array<int64_t, 2> parts;
  std::memcpy(parts.data(), bytes + i * sizeof parts, sizeof parts);
  return parts;
}

CoreVectorData::CoreVectorData(const CoreVectorData& other)
    : timestamp(other.timestamp),
      flags(other.flags),
      elementType(other.elementType),
      data(other.data),
      extraHeader(other.extraHeader),
      extraHeaderByte(other.extraHeaderByte),
      extraHeaderVersion(other.extraHeaderVersion) {}

CoreVectorData& CoreVectorData::operator=(const CoreVectorData& other) {
  timestamp = other.timestamp;
  flags = other.flags;
  elementType = other.elementType;
  data = other.data;
  extraHeader = other.extraHeader;
  extraHeaderByte = other.extraHeaderByte;
  extraHeaderVersion = other.extraHeaderVersion;
  if (extraHeader && !extraHeader->empty()) parseExtraHeader();
  return *this;
}

bool CoreVectorData::assignFrom(const CoreVectorData& other) {
  CoreVectorData::operator=(other);
  return true;
}

std::size_t CoreVectorData::elementCount() const {
  const std::size_t size = vectorElementSize(elementType);
  if (size == 0 || !data) return 0;
  return data->size() / size;
}

bool CoreVectorData::isValid() const { return (flags & 2U) == 0 && timestamp != 0; }

ComplexSampleView CoreVectorData::complexSamples() const {
  if (!data) return {};
  return {data->data(), data->size() / 16};
}

std::vector<std::complex<double>> CoreVectorData::toComplexDoubles() const {
  std::vector<std::complex<double>> values;
  if (!data) return values;
  const std::size_t n = elementCount();
  if (elementType == VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    values.reserve(n);
    const ComplexSampleView view{data->data(), n};
    for (std::size_t i = 0; i < n; ++i) values.push_back(view.complexDouble(i));
  } else if (elementType == VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT) {
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      float parts[2];
      std::memcpy(parts, data->data() + i * sizeof parts, sizeof parts);
      values.emplace_back(parts[0], parts[1]);
    }
  }
  return values;
}

std::vector<int32_t> CoreVectorData::rawInt32Samples() const {
  std::vector<int32_t> raw;
  if (!data) return raw;
  const ByteVector& bytes = *data;
  const std::size_t n = elementCount();
  switch (elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_UINT8:
      raw.assign(bytes.begin(), bytes.end());
      break;
    case VQ_VECTOR_ELEMENT_TYPE_ASCIIZ:
      raw.reserve(n);
      for (uint8_t b : bytes) raw.push_back(static_cast<int8_t>(b));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT16:
      raw.reserve(n);
      for (std::size_t i = 0; i < n; ++i) raw.push_back(elementAt<uint16_t>(bytes, i));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT32:
      raw.reserve(n);
      for (std::size_t i = 0; i < n; ++i) raw.push_back(static_cast<int32_t>(elementAt<uint32_t>(bytes, i)));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT64:
      raw.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        raw.push_back(static_cast<int32_t>(static_cast<uint32_t>(elementAt<uint64_t>(bytes, i))));
      }
      break;
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT:
      raw.reserve(n);
      for (std::size_t i = 0; i < n; ++i) raw.push_back(truncatedLow32(elementAt<float>(bytes, i)));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE:
      raw.reserve(n);
      for (std::size_t i = 0; i < n; ++i) raw.push_back(truncatedLow32(elementAt<double>(bytes, i)));
      break;
    default:
      break;  // complex and unknown element types have no integer form
  }
  return raw;
}

void CoreVectorData::assignDoubles(std::span<const double> values) {
  elementType = VQ_VECTOR_ELEMENT_TYPE_DOUBLE;
  auto bytes = std::make_shared<ByteVector>(values.size_bytes());
  if (!values.empty()) std::memcpy(bytes->data(), values.data(), values.size_bytes());
  data = std::move(bytes);
}

void CoreVectorData::assignComplexDoubles(std::span<const std::complex<double>> values) {
  elementType = VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
  auto bytes = std::make_shared<ByteVector>(values.size() * 16);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double parts[2] = {values[i].real(), values[i].imag()};
    std::memcpy(bytes->data() + i * 16, parts, 16);
  }
  data = std::move(bytes);
}

void throwExtraHeaderVersionNotSupported(const ExtraHeaderVersion& version) {
  ORVANE_THROW(VQVersionException(
      "The extra header version sent by the device (" + std::to_string(version.major) + "." +
      std::to_string(version.minor) + "." + std::to_string(version.third) +
      ") is not supported. Consider to upgrade the Arvenic API."));
}

void TrvScopeVectorData::parseExtraHeader() {
  checkMajorVersion(extraHeaderVersion);
  // A header defines exactly the fields of its version: start from the defaults.
  headerValue0 = 0;
  headerValue8 = 0;
  sampleFlags = 0;
  scaling = 1.0;
  realPartSelector = 0.0;
  headerValue32 = 0;
  headerValue40 = 0;
  headerValue44 = 0;
  extensionValues[0] = 1;
  extensionValues[1] = 1;
  extensionValues[2] = 0;
  extensionValues[3] = 0;
  const HeaderReader header(*extraHeader);
  if (extraHeaderVersion.minor >= 1) {
    header.read(0, headerValue0);
    header.read(8, headerValue8);
    header.read(12, sampleFlags);
    header.read(16, scaling);
    header.read(24, realPartSelector);
    header.read(32, headerValue32);
    header.read(40, headerValue40);
    header.read(44, headerValue44);
  }
  if (extraHeaderVersion.minor >= 2) {
    for (std::size_t i = 0; i < 4; ++i) header.read(48 + 4 * i, extensionValues[i]);
  }
  extraHeaderParsed = true;
}

void TrvScopeVectorData::scaleSamples(LazyDeviceType& deviceType) {
  const std::vector<int32_t> raw = rawInt32Samples();
  if ((sampleFlags & kComplexSampleFlag) == 0) {
    std::vector<double> values(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) values[i] = raw[i] * scaling;
    assignDoubles(values);
    return;
  }
  if (nearlyEqual(realPartSelector, 0.0) && deviceType.get().isTrvli()) {
    std::vector<double> values;
    values.reserve((raw.size() + 1) / 2);
    for (std::size_t i = 0; i < raw.size(); i += 2) values.push_back(raw[i] * scaling);
    assignDoubles(values);
    return;
  }
  assignComplexDoubles(scaledPairs(raw, scaling));
}

void TrvDemodulatorVectorData::parseExtraHeader() {
  checkMajorVersion(extraHeaderVersion);
  firstTimestamp = 0;
  timestampDelta = 0;
  headerFlag12 = false;
  headerValue13 = 0;
  for (uint32_t& v : headerValues16) v = 0;
  scaling = 0.0;
  headerValue40 = 0;
  extensionValues[0] = 0;
  extensionValues[1] = 0;
  timestampDeltaInTicks = false;
  const HeaderReader header(*extraHeader);
  if (extraHeaderVersion.minor >= 1) {
    header.read(0, firstTimestamp);
    uint32_t delta = 0;
    header.read(8, delta);
    timestampDelta = delta;
    uint8_t flagByte = 0;
    header.read(12, flagByte);
    headerFlag12 = (flagByte & 1U) != 0;
    header.read(13, headerValue13);
    for (std::size_t i = 0; i < 4; ++i) header.read(16 + 4 * i, headerValues16[i]);
    header.read(32, scaling);
    header.read(40, headerValue40);
  }
  if (extraHeaderVersion.minor >= 2) {
    header.read(48, extensionValues[0]);
    header.read(50, extensionValues[1]);
  }
  extraHeaderParsed = true;
}

void TrvDemodulatorVectorData::setTimestampDeltaFromMaxDemodRate(double maxDemodRate, double timeBase) {
  const double ticks = 1.0 / (maxDemodRate * timeBase);
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!(ticks >= 0.0 && ticks < kTwoTo64)) {
    ORVANE_THROW(VQOutOfRangeException(
        "Cannot derive the demodulator timestamp step from the maximum demodulator rate " +
        std::to_string(maxDemodRate) + " and the time base " + std::to_string(timeBase) + "."));
  }
  timestampDelta *= static_cast<uint64_t>(ticks);
  timestampDeltaInTicks = true;
}

void TrvResultLoggerVectorData::parseExtraHeader() {
  checkMajorVersion(extraHeaderVersion);
  headerValue0 = 0;
  headerValue8 = 0;
  headerValue12 = 0;
  scaling = 1.0;
  headerValue24 = 0;
  const HeaderReader header(*extraHeader);
  if (extraHeaderVersion.minor >= 1) {
    header.read(0, headerValue0);
    header.read(8, headerValue8);
    header.read(12, headerValue12);
    header.read(16, scaling);
    header.read(24, headerValue24);
  }
  extraHeaderParsed = true;
}

void TrvWaveformVectorData::convertRawWaveform() {
  assignComplexDoubles(scaledPairs(rawInt32Samples(), 1.0 / kWaveformFullScale));
}

TrvWaveformPreprocessor& TrvWaveformPreprocessor::instance() {
  static TrvWaveformPreprocessor preprocessor;
  return preprocessor;
}

PreprocessedValue TrvWaveformPreprocessor::validate(const void* data, int32_t elementType,
                                                    uint64_t elementCount) const {
  if (elementType != VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    ORVANE_THROW(VQTypeMismatchException("The vector elements for TRV waveforms must be of type complex."));
  }
  if (elementCount != 0 && data == nullptr) {
    ORVANE_THROW(VQAPIException("No vector data given for a TRV waveform."));
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto element = [bytes](uint64_t i) {
    double parts[2];
    std::memcpy(parts, bytes + i * sizeof parts, sizeof parts);
    return std::complex<double>(parts[0], parts[1]);
  };
  // 1 + 2^-51: room for the rounding of elements computed to lie on the unit circle.
  constexpr double kUnitCircleLimit = 1.0 + 0x1p-51;
  for (uint64_t i = 0; i < elementCount; ++i) {
    if (!(std::norm(element(i)) <= kUnitCircleLimit)) {
      ORVANE_THROW(VQOutOfRangeException("The vector elements for TRV waveforms must be within the unit circle."));
    }
  }
  PreprocessedValue result;
  result.elementType = VQ_VECTOR_ELEMENT_TYPE_UINT32;
  result.count = 2 * elementCount;
  result.buffer.resize(result.count * sizeof(int32_t));
  for (uint64_t i = 0; i < elementCount; ++i) {
    const std::complex<double> z = element(i);
    const int32_t parts[2] = {static_cast<int32_t>(std::round(z.real() * kWaveformFullScale)),
                              static_cast<int32_t>(std::round(z.imag() * kWaveformFullScale))};
    std::memcpy(result.buffer.data() + i * sizeof parts, parts, sizeof parts);
  }
  return result;
}

}  // namespace orvane
