#include "capi/module_event.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "capi/module_event_records.hpp"
#include "foundation/exceptions.hpp"
#include "modules/framework/pointer_repository.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/chunk_header_record.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"
#include "orvane/vqapi.h"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"

namespace orvane {

static_assert(CoreNodeToVQModuleEventVisitor::kHeaderSize == sizeof(VQModuleEvent));

namespace {

// Little-endian stores into the data area; records have no alignment there.
template <class V>
void put(std::uint8_t* at, V value) {
  std::memcpy(at, &value, sizeof value);
}

// Stores a record: all of it, or the part in front of its `unwritten` tail, whose bytes keep
// what the block held.
template <class Record>
void putRecord(std::uint8_t* at, const Record& record) {
  if constexpr (requires { &Record::unwritten; }) {
    std::memcpy(at, &record, offsetof(Record, unwritten));
  } else {
    std::memcpy(at, &record, sizeof record);
  }
}

// At most `width - 1` bytes of `text`, zero-padded to `width`: C callers may read it as a
// terminated string.
void putText(char* at, std::size_t width, const std::string& text) {
  const std::size_t length = std::min(text.size(), width - 1);
  std::memcpy(at, text.data(), length);
  std::memset(at + length, 0, width - length);
}

// The C header's record and the library's have one layout (c_header_twins.cpp holds them equal),
// so the library's conversion, which cuts the name only between UTF-8 characters, serves both.
void copyHeader(::VQChunkHeader& to, const ChunkHeader& from) {
  orvane::VQChunkHeader record{};
  copyChunkHeaderToRecord(record, from);
  std::memcpy(&to, &record, sizeof to);
}

// Resets the fixed part of a block of `size` bytes; the data area keeps what it holds.
void resetFixedPart(VQModuleEvent* event, std::size_t size) {
  event->allocatedSize = size;
  event->header = &event->chunkHeader;
  event->valueType = 0;
  event->count = 0;
  event->value = reinterpret_cast<std::uint8_t*>(event) + sizeof(VQModuleEvent);
  std::memset(&event->chunkHeader, 0, sizeof event->chunkHeader);
}

std::uint32_t recordCount(std::size_t samples) {
  if (samples > std::numeric_limits<std::uint32_t>::max()) ORVANE_THROW(ApiCommandException());
  return static_cast<std::uint32_t>(samples);
}

// A wave whose contents do not fit its record, with the reason.
[[noreturn]] void refuseWave(const std::string& why) {
  ORVANE_THROW(ClientException("VQAPICommandException", VQ_ERROR_COMMAND, why));
}

// The one value of a wave or text chunk; a chunk of another count cannot be one record.
template <class Chunk>
const auto& singleValue(const Chunk& chunk) {
  if (chunk.data.size() != 1) ORVANE_THROW(ApiCommandException());
  return chunk.data.front();
}

// ---- Points of the module waves: one 8-byte field per signal ----

// How a point field stores its signal's value.
enum class FieldKind : std::uint8_t {
  real,       // the double signal of that name
  integer,    // the 64-bit integer signal of that name
  integer32,  // the low 32 bits of the integer signal, then 4 zero bytes
};

template <class Field>
constexpr FieldKind kindOf() {
  if constexpr (std::is_same_v<Field, double>) {
    return FieldKind::real;
  } else if constexpr (std::is_same_v<Field, std::int64_t>) {
    return FieldKind::integer;
  } else {
    static_assert(std::is_same_v<Field, std::uint32_t>, "a point field is a double or an integer");
    return FieldKind::integer32;
  }
}

// One field of a point record: the signal it holds, where it lies and how it is stored.
struct PointField {
  const char* signal;
  std::size_t offset;
  FieldKind kind;
};

// A point field of the record type Point, named after the signal it holds; its kind follows
// from the C type of the field.
#define ORVANE_POINT_FIELD(Point, member, signal) \
  PointField { signal, offsetof(Point, member), kindOf<decltype(Point::member)>() }

constexpr PointField kAdvisorPoint[] = {
    ORVANE_POINT_FIELD(VQAdvisorPoint, grid, "grid"),
    ORVANE_POINT_FIELD(VQAdvisorPoint, x, "x"),
    ORVANE_POINT_FIELD(VQAdvisorPoint, y, "y"),
};

constexpr PointField kSpectrumPoint[] = {
    ORVANE_POINT_FIELD(VQSpectrumPoint, grid, "grid"), ORVANE_POINT_FIELD(VQSpectrumPoint, filter, "filter"),
    ORVANE_POINT_FIELD(VQSpectrumPoint, x, "x"),       ORVANE_POINT_FIELD(VQSpectrumPoint, y, "y"),
    ORVANE_POINT_FIELD(VQSpectrumPoint, r, "r"),
};

constexpr PointField kSweeperValuePoint[] = {
    ORVANE_POINT_FIELD(VQSweeperValuePoint, grid, "grid"),
    ORVANE_POINT_FIELD(VQSweeperValuePoint, bandwidth, "bandwidth"),
    ORVANE_POINT_FIELD(VQSweeperValuePoint, count, "count"),
    ORVANE_POINT_FIELD(VQSweeperValuePoint, value, "value"),
    ORVANE_POINT_FIELD(VQSweeperValuePoint, stdDev, "stddev"),
    ORVANE_POINT_FIELD(VQSweeperValuePoint, pwr, "pwr"),
};

// The settings of a measured point, ahead of its statistics.
#define ORVANE_SWEEPER_POINT_SETTINGS(Point)                                                        \
  ORVANE_POINT_FIELD(Point, grid, "grid"), ORVANE_POINT_FIELD(Point, bandwidth, "bandwidth"),       \
      ORVANE_POINT_FIELD(Point, count, "count"), ORVANE_POINT_FIELD(Point, tc, "tc"),               \
      ORVANE_POINT_FIELD(Point, tcMeas, "tcmeas"), ORVANE_POINT_FIELD(Point, settling, "settling"), \
      ORVANE_POINT_FIELD(Point, setTimeStamp, "settimestamp"),                                      \
      ORVANE_POINT_FIELD(Point, nextTimeStamp, "nexttimestamp")

// A quantity's mean, standard deviation and mean square.
#define ORVANE_SWEEPER_STATISTICS(Point, member, signal)                                     \
  ORVANE_POINT_FIELD(Point, member, signal), ORVANE_POINT_FIELD(Point, member##StdDev, signal "stddev"), \
      ORVANE_POINT_FIELD(Point, member##Pwr, signal "pwr")

constexpr PointField kSweeperDemodPoint[] = {
    ORVANE_SWEEPER_POINT_SETTINGS(VQSweeperDemodPoint),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, x, "x"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, y, "y"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, r, "r"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, phase, "phase"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, frequency, "frequency"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, auxIn0, "auxin0"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperDemodPoint, auxIn1, "auxin1"),
};

constexpr PointField kSweeperImpedancePoint[] = {
    ORVANE_SWEEPER_POINT_SETTINGS(VQSweeperImpedancePoint),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, realZ, "realz"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, imagZ, "imagz"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, absZ, "absz"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, phaseZ, "phasez"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, frequency, "frequency"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, param0, "param0"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, param1, "param1"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, drive, "drive"),
    ORVANE_SWEEPER_STATISTICS(VQSweeperImpedancePoint, bias, "bias"),
    ORVANE_POINT_FIELD(VQSweeperImpedancePoint, flags, "flags"),
};

#undef ORVANE_SWEEPER_STATISTICS
#undef ORVANE_SWEEPER_POINT_SETTINGS
#undef ORVANE_POINT_FIELD

// Whether the 8-byte fields lie one after another from the start of `Point` and fill it: then
// every byte of a point is written.
template <class Point, std::size_t N>
constexpr bool fillsRecord(const PointField (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].offset != i * 8) return false;
  }
  return N * 8 == sizeof(Point);
}

static_assert(fillsRecord<VQAdvisorPoint>(kAdvisorPoint));
static_assert(fillsRecord<VQSpectrumPoint>(kSpectrumPoint));
static_assert(fillsRecord<VQSweeperValuePoint>(kSweeperValuePoint));
static_assert(fillsRecord<VQSweeperDemodPoint>(kSweeperDemodPoint));
static_assert(fillsRecord<VQSweeperImpedancePoint>(kSweeperImpedancePoint));

// A point record: its fields and its size.
struct PointLayout {
  std::span<const PointField> fields;
  std::size_t size = 0;
};

template <class Point, std::size_t N>
constexpr PointLayout layoutOf(const PointField (&fields)[N]) {
  return {fields, sizeof(Point)};
}

// The values of a signal, or none when the wave lacks it.
template <class V>
const std::vector<V>& signalOrNone(const std::map<std::string, std::vector<V>>* signals, const char* name) {
  static const std::vector<V> none;
  if (signals == nullptr) return none;
  const auto found = signals->find(name);
  return found == signals->end() ? none : found->second;
}

// The points of a wave with named signals, laid out by a field table. A signal the wave lacks
// counts as holding no values; a wave whose signals hold fewer values than its point count is
// refused rather than read past their ends. (The points therefore fit in memory already, and
// their byte count in 64 bits.)
class WavePoints {
 public:
  WavePoints(PointLayout layout, std::uint64_t points, const DoubleSignals* reals, const IntegerSignals* integers,
             const char* waveKind)
      : points_(layout.fields.empty() ? 0 : points), pointSize_(layout.size) {
    sources_.reserve(layout.fields.size());
    for (const PointField& field : layout.fields) {
      Source source{field.kind, field.offset, nullptr, nullptr};
      std::size_t held = 0;
      if (field.kind == FieldKind::real) {
        source.reals = &signalOrNone(reals, field.signal);
        held = source.reals->size();
      } else {
        source.integers = &signalOrNone(integers, field.signal);
        held = source.integers->size();
      }
      if (held < points_) {
        refuseWave(std::string("The signal '") + field.signal + "' of a " + waveKind + " wave holds " +
                   std::to_string(held) + " values for its " + std::to_string(points_) + " points.");
      }
      sources_.push_back(source);
    }
  }

  // Bytes of all points.
  std::uint64_t bytes() const { return points_ * pointSize_; }

  // Writes the points from `at` on, point after point.
  void write(std::uint8_t* at) const {
    for (std::uint64_t point = 0; point < points_; ++point, at += pointSize_) {
      for (const Source& source : sources_) {
        std::uint8_t* const field = at + source.offset;
        switch (source.kind) {
          case FieldKind::real:
            put(field, (*source.reals)[point]);
            break;
          case FieldKind::integer:
            put(field, (*source.integers)[point]);
            break;
          case FieldKind::integer32:
            put(field, static_cast<std::uint32_t>((*source.integers)[point]));
            put(field + sizeof(std::uint32_t), std::uint32_t{0});
            break;
        }
      }
    }
  }

 private:
  struct Source {
    FieldKind kind;
    std::size_t offset;
    const std::vector<double>* reals;
    const std::vector<std::int64_t>* integers;
  };
  std::uint64_t points_;
  std::size_t pointSize_;
  std::vector<Source> sources_;
};

// The point layout of a sweeper wave's sample format; none for the formats without points.
// TRV demodulator data is refused.
PointLayout sweeperPoint(std::uint8_t sampleFormat) {
  switch (sampleFormat) {
    case VQ_SWEEPER_SAMPLE_FORMAT_VALUE:
      return layoutOf<VQSweeperValuePoint>(kSweeperValuePoint);
    case VQ_SWEEPER_SAMPLE_FORMAT_DEMOD:
      return layoutOf<VQSweeperDemodPoint>(kSweeperDemodPoint);
    case VQ_SWEEPER_SAMPLE_FORMAT_IMPEDANCE:
      return layoutOf<VQSweeperImpedancePoint>(kSweeperImpedancePoint);
    case VQ_SWEEPER_SAMPLE_FORMAT_TRV_DEMOD_CENTER:
    case VQ_SWEEPER_SAMPLE_FORMAT_TRV_DEMOD_NO_CENTER:
      ORVANE_THROW(VQAPIException("Unsupported conversion of TRV demodulator data."));
    default:
      return {};
  }
}

// ---- The module waves' records: a header, then the points ----

// The fields every module wave's header starts with; the rest zero.
template <class Header, class W>
Header headerStart(const W& wave, std::uint8_t flags, std::uint8_t sampleFormat) {
  Header header{};
  header.timeStamp = wave.timestamp;
  header.sampleCount = wave.sampleCount;
  header.flags = flags;
  header.sampleFormat = sampleFormat;
  return header;
}

VQAdvisorWaveHeader headerOf(const CoreAdvisorWave& wave) {
  auto header = headerStart<VQAdvisorWaveHeader>(wave, wave.option, wave.type);
  header.headerValue = wave.headerValue;
  return header;
}

WavePoints pointsOf(const CoreAdvisorWave& wave) {
  return WavePoints(layoutOf<VQAdvisorPoint>(kAdvisorPoint), wave.sampleCount, &wave.signals, nullptr, "advisor");
}

VQSpectrumWaveHeader headerOf(const CoreSpectrumWave& wave) {
  auto header = headerStart<VQSpectrumWaveHeader>(wave, wave.option, wave.type);
  header.spectrumMode = wave.spectrumMode;
  header.window = wave.window;
  header.bandwidth = wave.bandwidth;
  header.rate = wave.rate;
  header.center = wave.center;
  header.resolution = wave.resolution;
  header.aliasingReject = wave.aliasingReject;
  header.nenbw = wave.nenbw;
  header.overlap = wave.overlap;
  return header;
}

WavePoints pointsOf(const CoreSpectrumWave& wave) {
  return WavePoints(layoutOf<VQSpectrumPoint>(kSpectrumPoint), wave.sampleCount, &wave.signals, &wave.integerSignals, "spectrum");
}

VQSweeperWaveHeader headerOf(const CoreSweeperWave& wave) {
  auto header = headerStart<VQSweeperWaveHeader>(wave, wave.options, wave.type);
  header.sweepMode = wave.sweepMode;
  header.bandwidthMode = wave.bandwidthMode;
  return header;
}

// TRV demodulator data is refused here, before the event is touched; a sample format without a
// point layout gives the header alone.
WavePoints pointsOf(const CoreSweeperWave& wave) {
  return WavePoints(sweeperPoint(wave.type), wave.sampleCount, &wave.signals, &wave.integerSignals, "sweeper");
}

// The bytes of a scope wave's samples in the element type its sample format names (the whole
// format byte: bit 2 only says how the channels are laid out); none for any other format.
std::optional<std::span<const std::byte>> scopeSampleBytes(const CoreScopeWave& wave) {
  switch (wave.sampleformat) {
    case 0:
    case 4:
      return std::as_bytes(wave.heldSamples<std::int16_t>());
    case 1:
    case 5:
      return std::as_bytes(wave.heldSamples<std::int32_t>());
    case 2:
    case 6:
      return std::as_bytes(wave.heldSamples<float>());
    default:
      return std::nullopt;
  }
}

}  // namespace

CoreNodeToVQModuleEventVisitor::CoreNodeToVQModuleEventVisitor(const CoreNodeTree::value_type& entry,
                                                               std::uint64_t chunkIndex, VQModuleEvent*& event,
                                                               PointerRepository& repository, ChunkCursor& cursor)
    : entry_(entry), chunkIndex_(chunkIndex), event_(event), repository_(repository), cursor_(cursor) {}

std::size_t CoreNodeToVQModuleEventVisitor::blockSizeFor(std::uint64_t dataBytes) {
  if (dataBytes > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
  const std::size_t needed = static_cast<std::size_t>(dataBytes) + kHeaderSize;
  std::size_t size = kMinimumBlock;
  while (size < needed) size *= 2;
  return size;
}

std::uint8_t* CoreNodeToVQModuleEventVisitor::updateEventSize(std::uint64_t dataBytes, const ChunkHeader* header) {
  const std::size_t size = blockSizeFor(dataBytes);
  if (event_ != nullptr && !repository_.contains(event_)) throw std::bad_alloc();
  if (event_ == nullptr || event_->allocatedSize < size) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    // The old block goes only once the new one exists: a failed allocation leaves the caller's
    // pointer valid.
    if (event_ != nullptr) repository_.release(event_);
    repository_.track(block, &std::free);
    event_ = static_cast<VQModuleEvent*>(block);
    resetFixedPart(event_, size);
  } else {
    resetFixedPart(event_, event_->allocatedSize);
  }
  putText(event_->path, sizeof event_->path, entry_.first);
  if (header != nullptr) copyHeader(event_->chunkHeader, *header);
  return static_cast<std::uint8_t*>(event_->value);
}

void CoreNodeToVQModuleEventVisitor::finish(std::uint32_t valueType, std::uint32_t count) {
  event_->valueType = valueType;
  event_->count = count;
}

template <class T>
const auto& CoreNodeToVQModuleEventVisitor::chunkOf(const vqData<T>& node) {
  using Position = typename vqData<T>::ChunkList::const_iterator;
  const auto& chunks = node.chunks();
  if (chunks.empty()) ORVANE_THROW(ApiCommandException());
  if (chunkIndex_ >= chunks.size()) {
    ORVANE_THROW(VQException("Chunk index " + std::to_string(chunkIndex_) + " is beyond the " +
                                 std::to_string(chunks.size()) + " chunks of node " + entry_.first + ".",
                             VQ_ERROR_INVALID_ARGUMENT));
  }
  const auto index = static_cast<std::ptrdiff_t>(chunkIndex_);
  const auto size = static_cast<std::ptrdiff_t>(chunks.size());
  // The nearest starting point: the oldest chunk, the end, or where the last read was.
  Position position = chunks.begin();
  std::ptrdiff_t steps = index;
  if (size - index < steps) {
    position = chunks.end();
    steps = index - size;
  }
  const Position* last = std::any_cast<Position>(&cursor_.position);
  if (last != nullptr && cursor_.node.get() == &node && cursor_.chunkCount == chunks.size()) {
    const std::ptrdiff_t fromLast = index - static_cast<std::ptrdiff_t>(cursor_.index);
    if (std::abs(fromLast) < std::abs(steps)) {
      position = *last;
      steps = fromLast;
    }
  }
  std::advance(position, steps);
  cursor_.node = std::shared_ptr<const VqNode>(entry_.second, &node);
  cursor_.index = chunkIndex_;
  cursor_.chunkCount = chunks.size();
  cursor_.position = position;
  return **position;
}

template <class T, class ToRecord>
void CoreNodeToVQModuleEventVisitor::convertRecords(const vqData<T>& node, std::uint32_t valueType,
                                                    ToRecord toRecord) {
  using Record = std::invoke_result_t<ToRecord, const T&>;
  const auto& chunk = chunkOf(node);
  const std::uint32_t count = recordCount(chunk.data.size());
  std::uint8_t* at = updateEventSize(std::uint64_t{count} * sizeof(Record), chunk.header.get());
  for (const T& sample : chunk.data) {
    putRecord(at, toRecord(sample));
    at += sizeof(Record);
  }
  finish(valueType, count);
}

// The points are laid out first, so that a wave they refuse leaves the event untouched.
template <class W>
void CoreNodeToVQModuleEventVisitor::convertWave(const vqData<W>& node, std::uint32_t valueType) {
  const auto& chunk = chunkOf(node);
  const W& wave = singleValue(chunk);
  const WavePoints points = pointsOf(wave);
  const auto header = headerOf(wave);
  std::uint8_t* at = updateEventSize(sizeof header + points.bytes(), chunk.header.get());
  putRecord(at, header);
  points.write(at + sizeof header);
  finish(valueType, 1);
}

// The text record of one text value: the record's fields, then its `length` bytes of text, of
// which `copied` come from `text` and the rest are zero.
template <class Record>
void CoreNodeToVQModuleEventVisitor::convertText(const ChunkHeader* chunkHeader, Record record, const char* text,
                                                 std::size_t copied, std::uint32_t valueType) {
  std::uint8_t* at = updateEventSize(sizeof record + std::uint64_t{record.length}, chunkHeader);
  std::memcpy(at, &record, module_records::kTextOffset<Record>);
  at += module_records::kTextOffset<Record>;
  if (copied > 0) std::memcpy(at, text, copied);
  std::memset(at + copied, 0, record.length - copied);
  finish(valueType, 1);
}

// Vectors leave the caller's event as it is, and no node class holds plain 64-bit integers;
// every other class has a conversion of its own below.
template <class T>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<T>&) {
  static_assert(detail::kVectorSample<T> || std::is_same_v<T, std::uint64_t>, "a node class without a conversion");
}

void CoreNodeToVQModuleEventVisitor::visitNode(const VqNodeNone&) { updateEventSize(0, nullptr); }

// ---- Sample records ----

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreDemodSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_DEMOD_SAMPLE, [](const CoreDemodSample& s) {
    return VQDemodSample{.timeStamp = s.timestamp,
                         .x = s.x,
                         .y = s.y,
                         .frequency = s.frequency,
                         .phase = s.phase,
                         .dioBits = s.bits,
                         .trigger = s.trigger,
                         .auxIn0 = s.auxin0,
                         .auxIn1 = s.auxin1};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreAuxInSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_AUXIN_SAMPLE, [](const CoreAuxInSample& s) {
    return VQAuxInSample{.timeStamp = s.timestamp, .ch0 = s.ch0, .ch1 = s.ch1};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreDioSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_DIO_SAMPLE, [](const CoreDioSample& s) {
    return VQDIOSample{.timeStamp = s.timestamp, .bits = s.bits, .reserved = 0};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreDouble>& node) {
  if (node.timestamped()) {
    convertRecords(node, VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, [](const CoreDouble& s) {
      return module_records::TimestampedDouble{.timeStamp = s.timestamp, .value = s.value};
    });
  } else {
    convertRecords(node, VQ_VALUE_TYPE_DOUBLE, [](const CoreDouble& s) { return s.value; });
  }
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreInteger>& node) {
  if (node.timestamped()) {
    convertRecords(node, VQ_VALUE_TYPE_TIMESTAMPED_INTEGER, [](const CoreInteger& s) {
      return module_records::TimestampedInteger{.timeStamp = s.timestamp, .value = s.value};
    });
  } else {
    convertRecords(node, VQ_VALUE_TYPE_INTEGER, [](const CoreInteger& s) { return s.value; });
  }
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreComplex>& node) {
  convertRecords(node, VQ_VALUE_TYPE_COMPLEX, [](const CoreComplex& s) {
    return module_records::Complex{.timeStamp = s.timestamp, .real = s.real, .imag = s.imag};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreCounterSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_COUNTER_SAMPLE, [](const CoreCounterSample& s) {
    return module_records::CounterSample{.timeStamp = s.timestamp, .counter = s.counter, .trigger = s.trigger};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreTriggerSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_TRIGGER_SAMPLE, [](const CoreTriggerSample& s) {
    return module_records::TriggerSample{.timeStamp = s.timestamp,
                                         .sampleTick = s.sampleTick,
                                         .trigger = s.trigger,
                                         .missedTriggers = s.missedTriggers,
                                         .awgTrigger = s.awgTrigger,
                                         .dio = s.dio,
                                         .sequenceIndex = s.sequenceIndex,
                                         .unwritten = {}};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreImpedanceSample>& node) {
  convertRecords(node, VQ_VALUE_TYPE_IMPEDANCE_SAMPLE, [](const CoreImpedanceSample& s) {
    return module_records::ImpedanceSample{.timeStamp = s.timestamp,
                                           .realZ = s.realz,
                                           .imagZ = s.imagz,
                                           .frequency = s.frequency,
                                           .phase = s.phase,
                                           .flags = s.flags,
                                           .trigger = s.trigger,
                                           .param0 = s.param0,
                                           .param1 = s.param1,
                                           .drive = s.drive,
                                           .bias = s.bias};
  });
}

// The result code is a 16-bit code kept in a wider field.
template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreAsyncReply>& node) {
  convertRecords(node, VQ_VALUE_TYPE_ASYNC_REPLY, [](const CoreAsyncReply& s) {
    return module_records::AsyncReply{.timeStamp = s.timestamp,
                                      .sampleTimeStamp = s.sampletimestamp,
                                      .command = s.command,
                                      .resultCode = static_cast<std::uint16_t>(s.resultcode),
                                      .tag = s.tag};
  });
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreTreeChange>& node) {
  if (node.timestamped()) {
    convertRecords(node, VQ_VALUE_TYPE_TREE_CHANGE, [](const CoreTreeChange& s) {
      module_records::TreeChange record{.timeStamp = s.timestamp, .action = s.action, .name = {}, .unwritten = {}};
      putText(record.name, sizeof record.name, s.name);
      return record;
    });
  } else {
    convertRecords(node, VQ_VALUE_TYPE_TREE_CHANGE_V1, [](const CoreTreeChange& s) {
      module_records::TreeChangeV1 record{.action = s.action, .name = {}};
      putText(record.name, sizeof record.name, s.name);
      return record;
    });
  }
}

// ---- Texts: one value per chunk ----

// The text up to its first zero byte, zero-filled to its full length; a timestamped node's
// record takes the chunk's last time stamp.
template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<std::string>& node) {
  const auto& chunk = chunkOf(node);
  const std::string& text = singleValue(chunk);
  const std::uint32_t length = recordCount(text.size());
  const std::size_t copied = std::min<std::size_t>(text.size(), std::strlen(text.c_str()));
  if (node.timestamped()) {
    convertText(chunk.header.get(),
                module_records::TimestampedText{.timeStamp = chunk.continuousTime.lastTimestamp, .length = length},
                text.data(), copied, VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY);
  } else {
    convertText(chunk.header.get(), module_records::Text{.length = length}, text.data(), copied,
                VQ_VALUE_TYPE_BYTE_ARRAY);
  }
}

// The bytes of the value unchanged; a timestamped node's record takes the value's time stamp.
template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreString>& node) {
  const auto& chunk = chunkOf(node);
  const CoreString& value = singleValue(chunk);
  const std::uint32_t length = recordCount(value.value.size());
  if (node.timestamped()) {
    convertText(chunk.header.get(), module_records::TimestampedText{.timeStamp = value.timestamp, .length = length},
                value.value.data(), length, VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY);
  } else {
    convertText(chunk.header.get(), module_records::Text{.length = length}, value.value.data(), length,
                VQ_VALUE_TYPE_BYTE_ARRAY);
  }
}

// ---- Waves ----

// The record is sized from the bins it holds: the wave's sample count counts the samples that
// went into the histogram, not its bins.
template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CorePwaWave>& node) {
  const auto& chunk = chunkOf(node);
  const CorePwaWave& wave = singleValue(chunk);
  const std::uint32_t bins = recordCount(wave.bins.size());
  std::uint8_t* at = updateEventSize(sizeof(module_records::PwaWaveHeader) +
                                         std::uint64_t{bins} * sizeof(module_records::PwaBin),
                                     chunk.header.get());
  putRecord(at, module_records::PwaWaveHeader{.timeStamp = wave.timestamp,
                                              .sampleCount = wave.samplecount,
                                              .inputSelect = wave.inputselect,
                                              .oscSelect = wave.oscselect,
                                              .harmonic = wave.harmonic,
                                              .binCount = bins,
                                              .frequency = wave.frequency,
                                              .type = wave.type,
                                              .mode = wave.mode,
                                              .overflow = wave.overflow,
                                              .commensurable = wave.commensurable,
                                              .reserved = 0});
  at += sizeof(module_records::PwaWaveHeader);
  for (const PwaBin& bin : wave.bins) {
    putRecord(at, module_records::PwaBin{
                      .binPhase = bin.binphase, .x = bin.x, .y = bin.y, .countBin = bin.countbin, .unwritten = {}});
    at += sizeof(module_records::PwaBin);
  }
  finish(VQ_VALUE_TYPE_PWA_WAVE, 1);
}

// The header, then the samples as the wave holds them. The record is sized from those samples,
// not from the shot's channels and sample totals: a block of a long shot holds only its part.
// An unknown sample format is refused once the header is written.
template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreScopeWave>& node) {
  const auto& chunk = chunkOf(node);
  const CoreScopeWave& wave = singleValue(chunk);
  const std::optional<std::span<const std::byte>> samples = scopeSampleBytes(wave);
  const std::size_t sampleBytes = samples ? samples->size() : 0;
  std::uint8_t* at = updateEventSize(sizeof(VQScopeWaveHeader) + std::uint64_t{sampleBytes}, chunk.header.get());
  VQScopeWaveHeader header{};
  header.timeStamp = wave.timestamp;
  header.triggerTimeStamp = wave.triggertimestamp;
  header.dt = wave.dt;
  for (std::size_t c = 0; c < 4; ++c) {
    header.channelEnable[c] = wave.channelenable[c];
    header.channelInput[c] = wave.channelinput[c];
    header.channelBWLimit[c] = wave.channelbwlimit[c];
    header.channelMath[c] = wave.channelmath[c];
    header.channelScaling[c] = wave.channelscaling[c];
    header.channelOffset[c] = wave.channeloffset[c];
  }
  header.triggerEnable = wave.triggerenable;
  header.triggerInput = wave.triggerinput;
  header.sequenceNumber = wave.sequencenumber;
  header.segmentNumber = wave.segmentnumber;
  header.blockNumber = wave.blocknumber;
  header.totalSamples = wave.totalsamples;
  header.dataTransferMode = wave.datatransfermode;
  header.blockMarker = wave.blockmarker;
  header.flags = wave.flags;
  header.sampleFormat = wave.sampleformat;
  header.sampleCount = wave.samplecount;
  header.totalSegments = wave.totalsegments;
  putRecord(at, header);
  if (!samples) {
    refuseWave("A scope wave of sample format " + std::to_string(wave.sampleformat) +
               " has no samples to convert; the formats are 0 to 2 and 4 to 6.");
  }
  if (sampleBytes > 0) std::memcpy(at + sizeof header, samples->data(), sampleBytes);
  finish(VQ_VALUE_TYPE_SCOPE_WAVE_EX, 1);
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreAdvisorWave>& node) {
  convertWave(node, VQ_VALUE_TYPE_ADVISOR_WAVE);
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreSpectrumWave>& node) {
  convertWave(node, VQ_VALUE_TYPE_SPECTRUM_WAVE);
}

template <>
void CoreNodeToVQModuleEventVisitor::visitNode(const vqData<CoreSweeperWave>& node) {
  convertWave(node, VQ_VALUE_TYPE_SWEEPER_WAVE);
}

template class CoreNodeVisitorFor<CoreNodeToVQModuleEventVisitor>;

}  // namespace orvane
