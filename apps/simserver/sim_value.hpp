#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvane::sim {

// One sample of a simulated sample stream: the fields of a demodulator sample as the wire
// carries it (64 bytes, value type 3), plus the count of a pulse counter. The other sample
// records (SampleRecord) are filled from these fields.
struct DemodSample {
  std::uint64_t timestamp = 0;
  double x = 0;
  double y = 0;
  double frequency = 0;
  double phase = 0;
  std::uint32_t bits = 0;
  std::uint32_t trigger = 0;
  double auxin0 = 0;
  double auxin1 = 0;
  // The pulse count of a counter stream; not part of a demodulator sample.
  std::int32_t counter = 0;

  bool operator==(const DemodSample&) const = default;
};

// The record a sample stream sends its samples as, and which sample fields fill it.
enum class SampleRecord {
  demod,      // value type 3, every field but the count
  impedance,  // value type 68: realz, imagz from x, y; flags from bits; param0/1 from the aux inputs
  auxIn,      // value type 5 (24 bytes): ch0 and ch1 from x and y
  dio,        // value type 6 (16 bytes): the input bits from bits
  counter,    // value type 46 (16 bytes): the count and the trigger word
  trigger,    // value type 47 (40 bytes): the sample tick (the timestamp), the trigger word and
              // the DIO word from bits; missed triggers, AWG triggers and sequence index 0
};

// A vector value: element type (the vector element enumeration's number) and raw elements.
struct VectorValue {
  std::uint8_t elementType = 5;
  std::vector<std::uint8_t> data;
  // Sent as a failed transfer (a frame without data), which a client flags as a transfer error.
  bool transferError = false;
  // Sent as a result-logger vector (value type 70) instead of a plain vector (67).
  bool resultLogger = false;
  // Sent in this many blocks (at least; a large vector needs more frames anyway).
  std::uint32_t blocks = 1;
  // The last block is never sent, as by a device that stops in the middle of a transfer.
  bool dropLastBlock = false;

  bool operator==(const VectorValue&) const = default;
};

// Byte arrays; `text` only decides how the node is described in a listing.
struct ByteValue {
  std::string bytes;
  bool text = true;

  bool operator==(const ByteValue&) const = default;
};

// The last shot of a scope node: the payloads of its value messages, path included.
struct ScopeShot {
  std::vector<std::vector<std::uint8_t>> messages;

  bool operator==(const ScopeShot&) const = default;
};

// The value a simulated node holds. A demodulator stream node keeps its last sample, a scope
// node its last shot.
using SimValue =
    std::variant<std::int64_t, double, std::complex<double>, ByteValue, VectorValue, DemodSample, ScopeShot>;

// The wire value types the server sends for each kind.
namespace value_type {
inline constexpr std::uint16_t doubleValue = 1;
inline constexpr std::uint16_t integer = 2;
inline constexpr std::uint16_t demodSample = 3;
inline constexpr std::uint16_t auxInSample = 5;
inline constexpr std::uint16_t dioSample = 6;
inline constexpr std::uint16_t timedDouble = 32;
inline constexpr std::uint16_t timedInteger = 33;
inline constexpr std::uint16_t complex = 34;
inline constexpr std::uint16_t scope = 35;
inline constexpr std::uint16_t timedBytes = 38;
inline constexpr std::uint16_t counterSample = 46;
inline constexpr std::uint16_t triggerSample = 47;
inline constexpr std::uint16_t vector = 67;
inline constexpr std::uint16_t resultLoggerVector = 70;
inline constexpr std::uint16_t impedanceSample = 68;
inline constexpr std::uint16_t trvDemodVector = 72;
}  // namespace value_type

// Size of one element of a vector element type; 0 for a number that names no type.
std::size_t vectorElementBytes(std::uint8_t elementType) noexcept;

// Largest vector the server holds, in bytes (what one client event can carry).
inline constexpr std::size_t maxVectorBytes = 4194000;
// Largest program image a sequencer's image node takes, in bytes (256 MiB).
inline constexpr std::size_t maxProgramImageBytes = std::size_t{1} << 28;
// Largest vector a client uploads in blocks, in bytes: an instrument takes calibration images
// beyond one event's size.
inline constexpr std::size_t maxUploadBytes = std::size_t{64} << 20;

// Appends the payloads of the value messages (type 15) that carry `value` of node `path`
// stamped with `timestamp`, one payload per message. Every kind takes one message except a
// vector larger than one frame, which is sent in several frames.
void encodeValueMessages(const std::string& path, const SimValue& value, std::uint64_t timestamp,
                         std::vector<std::vector<std::uint8_t>>& payloads);

// The payload of one value message carrying many demodulator samples of a stream.
std::vector<std::uint8_t> encodeDemodSamples(const std::string& path,
                                             const std::vector<DemodSample>& samples);

// The payload of one value message carrying samples of an impedance stream as impedance
// samples (value type 68, 80 bytes each): realz and imagz from x and y, frequency, phase,
// flags from the sample's bits, trigger, param0 and param1 from the auxiliary inputs, drive
// and bias 0.
std::vector<std::uint8_t> encodeImpedanceSamples(const std::string& path, const std::vector<DemodSample>& samples);

// The payload of one value message carrying `samples` of a stream as records of kind `record`.
std::vector<std::uint8_t> encodeSampleRecords(const std::string& path, std::span<const DemodSample> samples,
                                              SampleRecord record);

// Appends the payloads of value messages (value type 72) carrying demodulator samples as TRV
// demodulator vectors: one single-frame vector per message, a new one wherever the
// timestamps jump by other than `ticksPerSample`. A vector's extra header (version 0.1) holds
// its first sample's timestamp and a step of one sample at the maximum demodulator rate; its
// elements are the in-phase and quadrature parts as 64-bit integers in units of 2^-30.
void encodeTrvDemodVectors(const std::string& path, const std::vector<DemodSample>& samples,
                           std::uint64_t ticksPerSample, std::vector<std::vector<std::uint8_t>>& payloads);

// The extra-header field of a TRV demodulator vector: a 48-byte header (its length in 32-bit
// words) of version 0.1.
inline constexpr std::uint32_t trvDemodExtraHeaderInfo = 12 | 0x01u << 16;

// The data of one TRV demodulator vector carrying `samples` (at least one): the extra header,
// then the elements, as `encodeTrvDemodVectors` sends them.
std::vector<std::uint8_t> trvDemodVectorData(std::span<const DemodSample> samples);

// The runs of `samples` that go into one TRV demodulator vector each, in order.
std::vector<std::span<const DemodSample>> trvDemodRuns(std::span<const DemodSample> samples,
                                                       std::uint64_t ticksPerSample);

// Demodulator samples as the 64-byte records a value message of value type 3 carries, back
// to back.
std::vector<std::uint8_t> demodSampleRecords(std::span<const DemodSample> samples);

// A short name of the value's kind ("integer", "double", ...), for listings and messages.
const char* kindName(const SimValue& value) noexcept;

}  // namespace orvane::sim
