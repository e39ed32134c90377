#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "device/value_preprocessor.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

class LazyDeviceType;

using ByteVector = std::vector<uint8_t>;

// Version of a device's extra header: major from bits 5-7 and minor from bits 0-4 of the
// version byte; `third` is 0 for values that came through a block transfer.
struct ExtraHeaderVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t third = 0;

  friend bool operator==(const ExtraHeaderVersion&, const ExtraHeaderVersion&) = default;
};

// The running assembly of the next vector value from its blocks. A new state is idle: both
// flags false, every number 0, both byte vectors empty.
struct VectorTransferState {
  bool complete = false;             // the transfer has ended (all elements, or device failure)
  bool inProgress = false;           // a valid first block was accepted and nothing failed since
  uint32_t elementType = 0;          // element type of the transfer
  uint32_t blocksReceived = 0;       // blocks accepted; the number the next block must have
  uint64_t elementsReceived = 0;     // elements accepted; the offset the next block must have
  uint64_t totalElements = 0;        // elements of the whole transfer, extra header included
  uint32_t sequenceNumber = 0;       // sequence number of the transfer
  uint64_t timestamp = 0;            // timestamp of the last block numbered 0
  uint8_t extraHeaderByte = 0;       // the first block's extra-header byte
  ExtraHeaderVersion extraHeaderVersion;
  uint32_t extraHeaderSize = 0;      // extra-header length in bytes
  uint64_t extraHeaderRemaining = 0; // extra-header bytes still to come
  ByteVector data;                   // element bytes assembled so far
  ByteVector extraHeader;            // extra-header bytes assembled so far
};

// The data of a vector viewed in place as `count` complex elements of 16 bytes from `bytes`.
// What the two halves hold depends on the vector: (real, imaginary) doubles for complex-double
// vectors, (in-phase, quadrature) signed 64-bit integers for TRV demodulator vectors. Valid
// while the buffer it was taken from keeps its bytes.
struct ComplexSampleView {
  const uint8_t* bytes = nullptr;
  std::size_t count = 0;

  // Element i (i < count) as a pair of doubles, read without assuming alignment.
  std::complex<double> complexDouble(std::size_t i) const;
  std::complex<double> operator[](std::size_t i) const { return complexDouble(i); }

  // Element i (i < count) as a pair of signed 64-bit integers, read without assuming alignment.
  std::array<int64_t, 2> integerPair(std::size_t i) const;
};

// The value of a vector node: a typed array of elements with the extra header that the
// device places in front of them. Copies share the element and extra-header bytes (the
// buffers sit behind shared pointers); replacing the elements (`assignDoubles`,
// `assignComplexDoubles`) installs a new buffer in the one value and leaves its copies
// untouched. A copy starts with an idle block-transfer state, and an assignment leaves the
// target's transfer state as it was.
struct CoreVectorData {
  uint64_t timestamp = 0;    // timestamp of the first block of the transfer
  uint8_t flags = 0;         // bit 1: the transfer failed on the device
  uint32_t elementType = 0;  // a VQVectorElementType_enum value
  std::shared_ptr<ByteVector> data = std::make_shared<ByteVector>();
  std::shared_ptr<ByteVector> extraHeader = std::make_shared<ByteVector>();
  uint8_t extraHeaderByte = 0;  // byte 43 of the first block, as received
  ExtraHeaderVersion extraHeaderVersion;
  VectorTransferState transfer;

  CoreVectorData() = default;
  // Copies the header fields and shares both byte buffers; the transfer state starts idle.
  CoreVectorData(const CoreVectorData& other);
  // Copies the header fields and shares both byte buffers, keeps this value's transfer
  // state, then parses a non-empty extra header again (`parseExtraHeader`), so a TRV value
  // re-derives its fields. Throws `VQVersionException` for an unsupported header version.
  CoreVectorData& operator=(const CoreVectorData& other);
  virtual ~CoreVectorData() = default;

  // Decodes `extraHeader` into the subclass's fields; nothing for a plain vector value.
  virtual void parseExtraHeader() {}

  // The copy assignment under its own name, for turning a completed plain value into a TRV
  // value; returns true.
  bool assignFrom(const CoreVectorData& other);

  // Elements held: bytes of `data` divided by the element size of `elementType`; 0 for an
  // unknown element type or when there is no data buffer.
  std::size_t elementCount() const;

  // True when the transfer did not fail on the device (bit 1 of `flags` clear) and the
  // timestamp is not 0.
  bool isValid() const;

  // The data viewed as complex elements of 16 bytes: bytes / 16 of them.
  ComplexSampleView complexSamples() const;

  // The elements as complex doubles: complex-float elements widened, complex-double elements
  // copied; any other element type gives an empty list.
  std::vector<std::complex<double>> toComplexDoubles() const;

  // The elements as signed 32-bit values, by element type: uint8 and uint16 zero-extended,
  // uint32 as it is, uint64 its low 32 bits, float and double truncated toward zero to a
  // 64-bit integer of which the low 32 bits are kept (a NaN, infinite or out-of-range value
  // gives 0), asciiz bytes sign-extended; complex and unknown types give an empty vector.
  std::vector<int32_t> rawInt32Samples() const;

  // The elements read as T (the type that `elementType` stands for: uint8_t to uint64_t,
  // float, double, or int8_t for the characters of asciiz text) and converted to doubles one
  // by one as a plain numeric cast: unsigned integers by value, characters as signed numbers,
  // floats widened. Trailing bytes that make no whole T are ignored; no data gives an empty
  // vector. The caller chooses T; the element type is not checked.
  template <class T>
    requires std::is_arithmetic_v<T>
  std::vector<double> toDoubleVector() const {
    std::vector<double> values;
    if (!data) return values;
    const std::size_t count = data->size() / sizeof(T);
    values.reserve(count);
    const uint8_t* bytes = data->data();
    for (std::size_t i = 0; i < count; ++i) {
      T element;
      std::memcpy(&element, bytes + i * sizeof(T), sizeof(T));
      values.push_back(static_cast<double>(element));
    }
    return values;
  }

  // Element type double and a new data buffer holding `values`.
  void assignDoubles(std::span<const double> values);

  // Element type complex double and a new data buffer holding `values` as (real, imaginary)
  // pairs of 16 bytes.
  void assignComplexDoubles(std::span<const std::complex<double>> values);

  // Feeds one block of a block transfer into `transfer`. `block` is the `VQVectorData`
  // element as far as the event holds it: its 296-byte header and every byte after it that
  // lies in the event. Returns true when this value now holds a finished transfer,
  // successful (`flags` 0) or failed on the device (`flags` 2); false while blocks are
  // missing or when the block was rejected (each rejection logs one error line). On success
  // the bytes are exchanged into the buffers this value's shared pointers designate, so
  // callers hand out a copy and then give the assembling value fresh buffers.
  bool assembleVectorTransfer(std::span<const uint8_t> block);
};

// Feeds the one `VQVectorData` element of a vector event (value types 67, 69 to 72) into
// `value`'s block transfer; see `CoreVectorData::assembleVectorTransfer`.
bool assembleVectorTransfer(CoreVectorData& value, const VQEvent& event);

// Raises `VQVersionException` "The extra header version sent by the device (major.minor.third)
// is not supported. Consider to upgrade the Arvenic API."
[[noreturn]] void throwExtraHeaderVersionNotSupported(const ExtraHeaderVersion& version);

// A scope vector of the TRV family: raw integer samples, real or complex, with a scaling
// factor in the extra header. Fields that the header version does not define, or that lie
// beyond the received header bytes, keep their defaults.
struct TrvScopeVectorData : CoreVectorData {
  uint64_t headerValue0 = 0;        // bytes 0-7, not interpreted
  uint32_t headerValue8 = 0;        // bytes 8-11, not interpreted
  uint32_t sampleFlags = 0;         // bytes 12-15; bit 16: the elements are complex pairs
  double scaling = 1.0;             // bytes 16-23: raw integer to physical value
  double realPartSelector = 0.0;    // bytes 24-31: nearly 0 on a TRVLI: keep in-phase parts
  uint64_t headerValue32 = 0;       // bytes 32-39, not interpreted
  uint32_t headerValue40 = 0;       // bytes 40-43, not interpreted
  uint32_t headerValue44 = 0;       // bytes 44-47, not interpreted
  uint32_t extensionValues[4] = {1, 1, 0, 0};  // bytes 48-63 (minor 2), not interpreted
  bool extraHeaderParsed = false;

  using CoreVectorData::operator=;

  // Decodes the extra header; throws `VQVersionException` for a major version other than 0.
  void parseExtraHeader() override;

  // Turns the raw elements into physical values: real samples scaled into doubles; complex
  // samples into complex doubles, or into the scaled in-phase parts alone when
  // `realPartSelector` is nearly 0 and the device owning the node is a TRVLI. The device type
  // is resolved only in that last case (it may take a request to the data server).
  void scaleSamples(LazyDeviceType& deviceType);
};

// A demodulator vector of the TRV family: raw in-phase and quadrature integer pairs, their
// scaling and the timestamps of the samples they stand for.
struct TrvDemodulatorVectorData : CoreVectorData {
  uint64_t firstTimestamp = 0;      // bytes 0-7: timestamp of element 0
  uint64_t timestampDelta = 0;      // bytes 8-11: step between elements (see below)
  bool headerFlag12 = false;        // byte 12 bit 0, not interpreted
  uint8_t headerValue13 = 0;        // byte 13, not interpreted
  uint32_t headerValues16[4] = {};  // bytes 16-31, not interpreted
  double scaling = 0.0;             // bytes 32-39: raw integer to x and y
  uint64_t headerValue40 = 0;       // bytes 40-47, not interpreted
  uint16_t extensionValues[2] = {}; // bytes 48-51 (minor 2), not interpreted
  bool extraHeaderParsed = false;
  bool timestampDeltaInTicks = false;  // `timestampDelta` counts ticks, not max-rate samples

  using CoreVectorData::operator=;

  // Decodes the extra header; throws `VQVersionException` for a major version other than 0.
  void parseExtraHeader() override;

  // Converts `timestampDelta` from samples at the maximum demodulator rate into time-base
  // ticks: ticks = 1 / (maxDemodRate × timeBase), truncated. Throws `VQOutOfRangeException`
  // when that is not a finite number of ticks that fits 64 bits (a rate or time base of 0).
  void setTimestampDeltaFromMaxDemodRate(double maxDemodRate, double timeBase);
};

// A result-logger vector of the TRV family; its elements get no conversion.
struct TrvResultLoggerVectorData : CoreVectorData {
  uint64_t headerValue0 = 0;   // bytes 0-7, not interpreted
  uint32_t headerValue8 = 0;   // bytes 8-11, not interpreted
  uint32_t headerValue12 = 0;  // bytes 12-15, not interpreted
  double scaling = 1.0;        // bytes 16-23
  uint64_t headerValue24 = 0;  // bytes 24-31, not interpreted
  bool extraHeaderParsed = false;

  using CoreVectorData::operator=;

  // Decodes the extra header; throws `VQVersionException` for a major version other than 0.
  void parseExtraHeader() override;
};

// A waveform vector of the TRV family: complex samples as pairs of raw integers scaled by
// 1 / 131071. It has no extra-header fields.
struct TrvWaveformVectorData : CoreVectorData {
  using CoreVectorData::operator=;

  // Turns the raw integer pairs into complex doubles (each × 1/131071); an odd last value
  // has no partner and is dropped.
  void convertRawWaveform();
};

// Turns complex waveform samples into the integer format of TRV waveform vectors before they
// are sent; node-properties rules select it by its name, "TrvWaveformPreprocessor". One
// instance for the program, made on first use; whoever owns the node properties registers it.
class TrvWaveformPreprocessor final : public ValuePreprocessor {
 public:
  static TrvWaveformPreprocessor& instance();

  // Checks that the elements are complex doubles within the unit circle (every element is
  // tested before anything is converted) and returns them as uint32 elements, two per input
  // element: round(re × 131071), round(im × 131071), half away from zero, as signed 32-bit
  // values. Throws `VQTypeMismatchException` for another element type and
  // `VQOutOfRangeException` for an element outside the unit circle.
  PreprocessedValue validate(const void* data, int32_t elementType, uint64_t count) const override;

 private:
  TrvWaveformPreprocessor() : ValuePreprocessor("TrvWaveformPreprocessor") {}
};

}  // namespace orvane
