#include "mat/mat_convert.hpp"

#include <cstring>
#include <set>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

namespace {

using Fields = std::vector<std::string>;

template <class V>
std::shared_ptr<MATBase> row(std::vector<V> values, int mxClass) {
  const std::size_t n = values.size();
  return std::make_shared<MATArray<V>>(std::string(), 1, n, mxClass, std::move(values));
}

// One member of every sample, gathered column by column into a rows x cols matrix.
template <class V, class T, class Get>
std::vector<V> gather(const std::vector<T>& samples, std::pair<std::size_t, std::size_t> shape, Get get) {
  std::vector<V> values;
  values.reserve(shape.first * shape.second);
  for (std::size_t c = 0; c < shape.second; ++c) {
    for (std::size_t r = 0; r < shape.first; ++r) values.push_back(static_cast<V>(get(samples[r * shape.second + c])));
  }
  return values;
}

template <class V>
std::shared_ptr<MATBase> matrix(std::vector<V> values, std::pair<std::size_t, std::size_t> shape, int mxClass) {
  return std::make_shared<MATArray<V>>(std::string(), shape.first, shape.second, mxClass, std::move(values));
}

// Chunks of at least this many samples are gathered while they are written, not before: a
// large chunk is then never copied whole.
constexpr std::size_t kGatherWhileWriting = 64 * 1024;

// One member of every sample as a rows x cols matrix (column-major over the row-major grid).
template <class V, class T, class Get>
std::shared_ptr<MATBase> field(const std::vector<T>& samples, std::pair<std::size_t, std::size_t> shape, int mxClass,
                               Get get) {
  if (samples.size() < kGatherWhileWriting) return matrix(gather<V>(samples, shape, get), shape, mxClass);
  const std::size_t rows = shape.first;
  const std::size_t cols = shape.second;
  const T* data = samples.data();
  return std::make_shared<MATArray<V>>(std::string(), rows, cols, mxClass,
                                       [data, rows, cols, get](std::size_t first, std::size_t count, V* out) {
                                         if (rows == 1) {
                                           for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<V>(get(data[first + k]));
                                           return;
                                         }
                                         std::size_t c = first / rows;
                                         std::size_t r = first % rows;
                                         for (std::size_t k = 0; k < count; ++k) {
                                           out[k] = static_cast<V>(get(data[r * cols + c]));
                                           if (++r == rows) {
                                             r = 0;
                                             ++c;
                                           }
                                         }
                                       });
}

// A record structure: "header", then the value fields made by `fill`, then "time" when asked.
template <class T, class Fill>
std::shared_ptr<MATBase> recordStruct(const vqDataChunk<T>& chunk, Fields names, bool withTime, Fill fill) {
  if (withTime) names.push_back("time");
  auto result = std::make_shared<MATStruct>(std::string(), 1, 1, names);
  result->setField(0, 0, 0, chunkHeaderToMAT(*chunk.header));
  std::size_t k = 1;
  fill([&](std::shared_ptr<MATBase> value) { result->setField(0, 0, k++, value); });
  if (withTime) result->setField(0, 0, k, continuousTimeToMAT(chunk.continuousTime));
  return result;
}

template <class T>
std::shared_ptr<MATBase> timestamps(const vqDataChunk<T>& chunk, std::pair<std::size_t, std::size_t> shape) {
  return field<std::uint64_t>(chunk.data, shape, mxUINT64_CLASS, [](const T& s) { return s.timestamp; });
}

template <class T, class Get>
std::shared_ptr<MATBase> doubles(const vqDataChunk<T>& chunk, std::pair<std::size_t, std::size_t> shape, Get get) {
  return field<double>(chunk.data, shape, mxDOUBLE_CLASS, get);
}

std::shared_ptr<MATBase> bytesRow(const std::string& text) {
  return row(std::vector<std::uint8_t>(text.begin(), text.end()), mxUINT8_CLASS);
}

}  // namespace

std::shared_ptr<MATBase> makeMATUInt8(std::uint8_t value) { return std::make_shared<MATArray<std::uint8_t>>(std::string(), value); }
std::shared_ptr<MATBase> makeMATUInt32(std::uint32_t value) { return std::make_shared<MATArray<std::uint32_t>>(std::string(), value); }
std::shared_ptr<MATBase> makeMATUInt64(std::uint64_t value) {
  return std::make_shared<MATArray<std::uint64_t>>(std::string(), 1, 1, mxUINT64_CLASS, std::vector<std::uint64_t>{value});
}
std::shared_ptr<MATBase> makeMATDouble(double value) {
  return std::make_shared<MATArray<double>>(std::string(), 1, 1, mxDOUBLE_CLASS, std::vector<double>{value});
}
std::shared_ptr<MATBase> makeMATLogical(bool value) { return std::make_shared<MATLogicArray>(std::string(), value); }
std::shared_ptr<MATBase> makeMATString(const std::string& text) { return std::make_shared<MATString>(std::string(), text); }

std::shared_ptr<MATBase> chunkHeaderToMAT(const ChunkHeader& h) {
  static const Fields names = {"systemtime", "createdtimestamp", "changedtimestamp", "flags", "moduleFlags",
                               "chunksizebytes", "name", "status", "groupindex", "color", "activerow",
                               "triggernumber", "gridrows", "gridcols", "gridmode", "gridoperation",
                               "griddirection", "gridrepetitions", "gridcoldelta", "gridcoloffset",
                               "gridrowdelta", "gridrowoffset", "bandwidth", "center", "nenbw"};
  auto s = std::make_shared<MATStruct>(std::string(), 1, 1, names);
  std::string name = h.name;
  unescapeXml(name);
  const std::shared_ptr<MATBase> values[] = {
      makeMATUInt64(h.systemTime), makeMATUInt64(h.createdTimestamp), makeMATUInt64(h.changedTimestamp),
      makeMATUInt32(h.flags), makeMATUInt32(h.moduleFlags), makeMATUInt64(h.chunkSizeBytes), makeMATString(name),
      makeMATUInt32(h.status), makeMATUInt32(h.groupIndex), makeMATUInt32(h.color), makeMATUInt32(h.activeRow),
      makeMATUInt64(h.triggerNumber), makeMATUInt32(h.gridRows), makeMATUInt32(h.gridCols), makeMATUInt32(h.gridMode),
      makeMATUInt32(h.gridOperation), makeMATUInt32(h.gridDirection), makeMATUInt32(h.gridRepetitions),
      makeMATDouble(h.gridColDelta), makeMATDouble(h.gridColOffset), makeMATDouble(h.gridRowDelta),
      makeMATDouble(h.gridRowOffset), makeMATDouble(h.bandwidth), makeMATDouble(h.center), makeMATDouble(h.nenbw)};
  for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, 0, k, values[k]);
  return s;
}

std::shared_ptr<MATBase> continuousTimeToMAT(const ContinuousTime& t) {
  auto s = std::make_shared<MATStruct>(
      std::string(), 1, 1, Fields{"trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta"});
  // The status record keeps its trigger reference as the chunk's reference timestamp.
  s->setField(0, 0, 0, makeMATUInt64(t.timestamp));
  s->setField(0, 0, 1, makeMATLogical(t.dataLoss));
  s->setField(0, 0, 2, makeMATLogical(t.blockLoss));
  s->setField(0, 0, 3, makeMATLogical(t.rateChange));
  s->setField(0, 0, 4, makeMATLogical(t.invalidDelta));
  s->setField(0, 0, 5, makeMATUInt64(t.minDelta));
  if (t.dataLoss) ORVANE_LOG(warning) << "Data loss detected. Check data loss indicators.";
  if (t.invalidDelta) ORVANE_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  return s;
}

std::pair<std::size_t, std::size_t> chunkMatrixShape(std::size_t n, const ChunkHeader& header) {
  const std::uint64_t product = std::uint64_t{header.gridRows} * header.gridCols;
  if (product == n && (header.gridRows != 0 || header.gridCols != 0)) return {header.gridRows, header.gridCols};
  if (n == 0) return {0, 0};
  return {1, n};
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAuxInSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "ch0", "ch1"}, true, [&](auto set) {
    set(timestamps(chunk, shape));
    set(doubles(chunk, shape, [](const CoreAuxInSample& s) { return s.ch0; }));
    set(doubles(chunk, shape, [](const CoreAuxInSample& s) { return s.ch1; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreComplex>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "value"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(std::make_shared<MATArray<double>>(std::string(), shape.first, shape.second, mxDOUBLE_CLASS,
                                           gather<double>(chunk.data, shape, [](const CoreComplex& s) { return s.real; }),
                                           gather<double>(chunk.data, shape, [](const CoreComplex& s) { return s.imag; })));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreCounterSample>& chunk, bool) {
  const std::pair<std::size_t, std::size_t> shape{1, chunk.size()};
  return recordStruct(chunk, {"header", "timestamp", "counter", "trigger"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(field<std::int32_t>(chunk.data, shape, mxINT32_CLASS, [](const CoreCounterSample& s) { return s.counter; }));
    set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const CoreCounterSample& s) { return s.trigger; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDemodSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  using S = CoreDemodSample;
  return recordStruct(chunk, {"header", "timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1"}, true,
                      [&](auto set) {
                        set(timestamps(chunk, shape));
                        set(doubles(chunk, shape, [](const S& s) { return s.x; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.y; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.frequency; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.phase; }));
                        set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const S& s) { return s.bits; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.auxin0; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.auxin1; }));
                      });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDioSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "bits"}, true, [&](auto set) {
    set(timestamps(chunk, shape));
    set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const CoreDioSample& s) { return s.bits; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDouble>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "value"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(doubles(chunk, shape, [](const CoreDouble& s) { return s.value; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreImpedanceSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  using S = CoreImpedanceSample;
  return recordStruct(
      chunk, {"header", "timestamp", "z", "frequency", "phase", "flags", "param0", "param1", "drive", "bias"}, true,
      [&](auto set) {
        set(timestamps(chunk, shape));
        set(std::make_shared<MATArray<double>>(std::string(), shape.first, shape.second, mxDOUBLE_CLASS,
                                               gather<double>(chunk.data, shape, [](const S& s) { return s.realz; }),
                                               gather<double>(chunk.data, shape, [](const S& s) { return s.imagz; })));
        set(doubles(chunk, shape, [](const S& s) { return s.frequency; }));
        set(doubles(chunk, shape, [](const S& s) { return s.phase; }));
        set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const S& s) { return s.flags; }));
        set(doubles(chunk, shape, [](const S& s) { return s.param0; }));
        set(doubles(chunk, shape, [](const S& s) { return s.param1; }));
        set(doubles(chunk, shape, [](const S& s) { return s.drive; }));
        set(doubles(chunk, shape, [](const S& s) { return s.bias; }));
      });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreInteger>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "value"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(field<std::int64_t>(chunk.data, shape, mxINT64_CLASS, [](const CoreInteger& s) { return s.value; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAsyncReply>& chunk, bool) {
  auto s = std::make_shared<MATStruct>("asyncreply", 1, chunk.size(),
                                       Fields{"timestamp", "sampletimestamp", "command", "resultcode", "tag"});
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const auto& r = chunk.data[i];
    s->setField(0, i, 0, makeMATUInt64(r.timestamp));
    s->setField(0, i, 1, makeMATUInt64(r.sampletimestamp));
    s->setField(0, i, 2, makeMATUInt32(r.command));
    s->setField(0, i, 3, makeMATUInt32(r.resultcode));
    s->setField(0, i, 4, makeMATUInt32(r.tag));
  }
  return s;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CorePwaWave>& chunk, bool) {
  // "oscelect" is kept as files have always spelled it: scripts index the field by that name.
  auto s = std::make_shared<MATStruct>(
      std::string(), 1, chunk.size(),
      Fields{"timestamp", "samplecount", "inputselect", "oscelect", "harmonic", "frequency", "type", "mode",
             "overflow", "commensurable", "binphase", "x", "y", "countbin"});
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const auto& w = chunk.data[i];
    std::vector<double> phase, x, y;
    std::vector<std::uint32_t> count;
    for (const auto& b : w.bins) {
      phase.push_back(b.binphase);
      x.push_back(b.x);
      y.push_back(b.y);
      count.push_back(b.countbin);
    }
    const std::shared_ptr<MATBase> values[] = {
        makeMATUInt64(w.timestamp), makeMATUInt64(w.samplecount), makeMATUInt32(w.inputselect),
        makeMATUInt32(w.oscselect), makeMATUInt32(w.harmonic), makeMATDouble(w.frequency), makeMATUInt8(w.type),
        makeMATUInt8(w.mode), makeMATUInt8(w.overflow), makeMATUInt8(w.commensurable),
        row(std::move(phase), mxDOUBLE_CLASS), row(std::move(x), mxDOUBLE_CLASS), row(std::move(y), mxDOUBLE_CLASS),
        row(std::move(count), mxUINT32_CLASS)};
    for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, i, k, values[k]);
  }
  return s;
}

namespace {

template <class V>
std::vector<V> copyOf(const ScopeSampleVector<V>& samples) {
  return std::vector<V>(samples.begin(), samples.end());
}

std::shared_ptr<MATBase> scopeMatrix(const CoreScopeWave& w) {
  const std::uint64_t perChannel = w.samplesPerChannel();
  const std::uint64_t channels = w.enabledchannels;
  std::uint64_t rows = w.hasContiguousChannels() ? perChannel : channels;
  std::uint64_t cols = w.hasContiguousChannels() ? channels : perChannel;
  std::size_t length = 0;
  switch (w.sampleFormat()) {
    case 0: length = w.int16Samples.size(); break;
    case 1: length = w.int32Samples.size(); break;
    case 2: length = w.floatSamples.size(); break;
    default: ORVANE_THROW(VQException("Not supported scope sample format " + std::to_string(w.sampleformat)));
  }
  if (rows * cols != length) {
    ORVANE_LOG(error) << "Scope wave of " << rows << " x " << cols << " samples holds " << length
                                    << "; written as 1 x " << length << ".";
    rows = 1;
    cols = length;
  }
  switch (w.sampleFormat()) {
    case 0: return std::make_shared<MATArray<std::int16_t>>(std::string(), rows, cols, mxINT16_CLASS, copyOf(w.int16Samples));
    case 1: return std::make_shared<MATArray<std::int32_t>>(std::string(), rows, cols, mxINT32_CLASS, copyOf(w.int32Samples));
    default: {
      std::vector<double> widened(w.floatSamples.begin(), w.floatSamples.end());
      return std::make_shared<MATArray<double>>(std::string(), rows, cols, mxDOUBLE_CLASS, std::move(widened));
    }
  }
}

template <class A>
std::shared_ptr<MATBase> fourChannels(const A& values, int mxClass) {
  using V = typename A::value_type;
  return row(std::vector<V>(values.begin(), values.end()), mxClass);
}

}  // namespace

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreScopeWave>& chunk, bool timestamped) {
  const std::size_t n = chunk.size();
  if (!timestamped) {
    auto s = std::make_shared<MATStruct>(std::string(), 1, n, Fields{"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"});
    for (std::size_t i = 0; i < n; ++i) {
      const auto& w = chunk.data[i];
      s->setField(0, i, 0, makeMATDouble(w.dt));
      s->setField(0, i, 1, makeMATUInt8(w.channelinput[0]));
      s->setField(0, i, 2, makeMATUInt8(w.triggerinput));
      s->setField(0, i, 3, makeMATUInt8(w.channelbwlimit[0]));
      s->setField(0, i, 4, row(copyOf(w.int16Samples), mxINT16_CLASS));
    }
    return s;
  }
  auto s = std::make_shared<MATStruct>(
      std::string(), 1, n,
      Fields{"header", "wave", "timestamp", "triggertimestamp", "dt", "channelenable", "channelinput",
             "triggerenable", "triggerinput", "channelbwlimit", "channelmath", "channelscaling", "sequencenumber",
             "segmentnumber", "blocknumber", "totalsamples", "datatransfermode", "blockmarker", "flags",
             "sampleformat"});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& w = chunk.data[i];
    const std::shared_ptr<MATBase> values[] = {
        chunkHeaderToMAT(*chunk.header), scopeMatrix(w), makeMATUInt64(w.timestamp),
        makeMATUInt64(w.triggertimestamp), makeMATDouble(w.dt), fourChannels(w.channelenable, mxUINT8_CLASS),
        fourChannels(w.channelinput, mxUINT8_CLASS), makeMATUInt8(w.triggerenable), makeMATUInt8(w.triggerinput),
        fourChannels(w.channelbwlimit, mxUINT8_CLASS), fourChannels(w.channelmath, mxUINT8_CLASS),
        fourChannels(w.channelscaling, mxSINGLE_CLASS), makeMATUInt32(w.sequencenumber),
        makeMATUInt32(w.segmentnumber), makeMATUInt32(w.blocknumber), makeMATUInt64(w.totalsamples),
        makeMATUInt8(w.datatransfermode), makeMATUInt8(w.blockmarker), makeMATUInt8(w.flags),
        makeMATUInt8(w.sampleformat)};
    for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, i, k, values[k]);
  }
  return s;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreString>& chunk, bool) {
  const std::size_t n = chunk.size();
  auto s = std::make_shared<MATStruct>(std::string(), 1, 1, Fields{"timestamp", "value"});
  auto stamps = std::make_shared<MATCell>(std::string(), 1, n);
  auto texts = std::make_shared<MATCell>(std::string(), 1, n);
  for (std::size_t i = 0; i < n; ++i) {
    texts->entry(i) = bytesRow(chunk.data[i].value);
    stamps->entry(i) = makeMATUInt64(chunk.data[i].timestamp);
  }
  s->setField(0, 0, 0, stamps);
  s->setField(0, 0, 1, texts);
  return s;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<std::string>& chunk, bool) {
  auto cell = std::make_shared<MATCell>(std::string(), 1, chunk.size());
  for (std::size_t i = 0; i < chunk.size(); ++i) cell->entry(i) = bytesRow(chunk.data[i]);
  return cell;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreTreeChange>& chunk, bool) {
  auto s = std::make_shared<MATStruct>("treechange", 1, chunk.size(), Fields{"action", "name"});
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    s->setField(0, i, 0, makeMATUInt32(chunk.data[i].action));
    s->setField(0, i, 1, makeMATString(chunk.data[i].name));
  }
  return s;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreTriggerSample>& chunk, bool) {
  const std::size_t n = chunk.size();
  std::vector<std::uint64_t> stamp, tick;
  std::vector<std::uint32_t> trigger, missed, awg, dio, sequence;
  for (auto* v : {&stamp, &tick}) v->reserve(n);
  for (auto* v : {&trigger, &missed, &awg, &dio, &sequence}) v->reserve(n);
  for (const auto& t : chunk.data) {
    stamp.push_back(t.timestamp);
    tick.push_back(t.sampleTick);
    trigger.push_back(t.trigger);
    missed.push_back(t.missedTriggers);
    awg.push_back(t.awgTrigger);
    dio.push_back(t.dio);
    sequence.push_back(t.sequenceIndex);
  }
  return recordStruct(chunk, {"header", "timestamp", "sampletick", "trigger", "missedtrigger", "awgtrigger", "dio", "sequenceindex"},
                      false, [&](auto set) {
                        set(row(std::move(stamp), mxUINT64_CLASS));
                        set(row(std::move(tick), mxUINT64_CLASS));
                        set(row(std::move(trigger), mxUINT32_CLASS));
                        set(row(std::move(missed), mxUINT32_CLASS));
                        set(row(std::move(awg), mxUINT32_CLASS));
                        set(row(std::move(dio), mxUINT32_CLASS));
                        set(row(std::move(sequence), mxUINT32_CLASS));
                      });
}

namespace {

// A module-wave chunk: `fixed` names the fields every wave fills through `setFixed`; the
// signal fields are the sorted union of all waves' signals, double ones first, filled by name.
template <class W, class SetFixed>
std::shared_ptr<MATBase> moduleWaves(const vqDataChunk<W>& chunk, Fields fields, bool withIntegers, SetFixed setFixed) {
  if (chunk.data.empty()) return makeEmptyMATElement();
  const std::size_t fixedCount = fields.size();
  std::set<std::string> doubleNames, integerNames;
  for (const auto& w : chunk.data) {
    for (const auto& [name, values] : w.signals) doubleNames.insert(name);
    if constexpr (requires { w.integerSignals; }) {
      if (withIntegers) {
        for (const auto& [name, values] : w.integerSignals) {
          if (!doubleNames.contains(name)) integerNames.insert(name);
        }
      }
    }
  }
  fields.insert(fields.end(), doubleNames.begin(), doubleNames.end());
  fields.insert(fields.end(), integerNames.begin(), integerNames.end());
  auto s = std::make_shared<MATStruct>(std::string(), 1, chunk.size(), fields);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const W& w = chunk.data[i];
    setFixed(*s, i, w);
    std::size_t k = fixedCount;
    for (const auto& name : doubleNames) {
      const auto it = w.signals.find(name);
      if (it != w.signals.end()) s->setField(0, i, k, row(it->second, mxDOUBLE_CLASS));
      ++k;
    }
    if constexpr (requires { w.integerSignals; }) {
      for (const auto& name : integerNames) {
        const auto it = w.integerSignals.find(name);
        if (it != w.integerSignals.end()) {
          s->setField(0, i, k, row(std::vector<std::uint64_t>(it->second.begin(), it->second.end()), mxUINT64_CLASS));
        }
        ++k;
      }
    }
  }
  return s;
}

}  // namespace

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAdvisorWave>& chunk, bool) {
  return moduleWaves(chunk, {"timestamp", "samplecount", "flags", "sampleformat"}, false,
                     [](MATStruct& s, std::size_t i, const CoreAdvisorWave& w) {
                       s.setField(0, i, 0, makeMATUInt64(w.timestamp));
                       s.setField(0, i, 1, makeMATUInt64(w.sampleCount));
                       s.setField(0, i, 2, makeMATUInt8(w.option));
                       s.setField(0, i, 3, makeMATUInt8(w.type));
                     });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreSpectrumWave>& chunk, bool) {
  return moduleWaves(chunk,
                     {"timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window", "bandwidth", "rate",
                      "center", "resolution", "aliasingreject", "nenbw", "overlap"},
                     false, [](MATStruct& s, std::size_t i, const CoreSpectrumWave& w) {
                       const std::shared_ptr<MATBase> values[] = {
                           makeMATUInt64(w.timestamp), makeMATUInt64(w.sampleCount), makeMATUInt8(w.option),
                           makeMATUInt8(w.type), makeMATUInt8(w.spectrumMode), makeMATUInt8(w.window),
                           makeMATDouble(w.bandwidth), makeMATDouble(w.rate), makeMATDouble(w.center),
                           makeMATDouble(w.resolution), makeMATDouble(w.aliasingReject), makeMATDouble(w.nenbw),
                           makeMATDouble(w.overlap)};
                       for (std::size_t k = 0; k < std::size(values); ++k) s.setField(0, i, k, values[k]);
                     });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreSweeperWave>& chunk, bool) {
  return moduleWaves(chunk, {"header", "timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"},
                     true, [&](MATStruct& s, std::size_t i, const CoreSweeperWave& w) {
                       s.setField(0, i, 0, chunkHeaderToMAT(*chunk.header));
                       s.setField(0, i, 1, makeMATUInt64(w.timestamp));
                       s.setField(0, i, 2, makeMATUInt64(w.sampleCount));
                       s.setField(0, i, 3, makeMATUInt8(w.options));
                       s.setField(0, i, 4, makeMATUInt8(w.type));
                       s.setField(0, i, 5, makeMATUInt8(w.sweepMode));
                       s.setField(0, i, 6, makeMATUInt8(w.bandwidthMode));
                     });
}

namespace {

template <class V>
std::shared_ptr<MATBase> realVector(const std::uint8_t* bytes, std::size_t n, int mxClass) {
  if (n == 0) return std::make_shared<MATArray<V>>();
  std::vector<V> values(n);
  std::memcpy(values.data(), bytes, n * sizeof(V));
  return row(std::move(values), mxClass);
}

template <class V>
std::shared_ptr<MATBase> complexVector(const std::uint8_t* bytes, std::size_t n, int mxClass) {
  if (n == 0) return std::make_shared<MATArray<V>>();
  std::vector<V> re(n), im(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::memcpy(&re[k], bytes + 2 * k * sizeof(V), sizeof(V));
    std::memcpy(&im[k], bytes + (2 * k + 1) * sizeof(V), sizeof(V));
  }
  return std::make_shared<MATArray<V>>(std::string(), 1, n, mxClass, std::move(re), std::move(im));
}

}  // namespace

std::shared_ptr<MATBase> vectorValueToMAT(const CoreVectorData& v) {
  const std::uint8_t* bytes = v.data ? reinterpret_cast<const std::uint8_t*>(v.data->data()) : nullptr;
  const std::size_t size = v.data ? v.data->size() : 0;
  switch (v.elementType) {
    case 0: return realVector<std::uint8_t>(bytes, size, mxUINT8_CLASS);
    case 1: return realVector<std::uint16_t>(bytes, size / 2, mxUINT16_CLASS);
    case 2: return realVector<std::uint32_t>(bytes, size / 4, mxUINT32_CLASS);
    case 3: return realVector<std::uint64_t>(bytes, size / 8, mxUINT64_CLASS);
    case 4: return realVector<float>(bytes, size / 4, mxSINGLE_CLASS);
    case 5: return realVector<double>(bytes, size / 8, mxDOUBLE_CLASS);
    case 6: return std::make_shared<MATString>(std::string(), size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), size));
    case 7: return complexVector<float>(bytes, size / 8, mxSINGLE_CLASS);
    case 8: return complexVector<double>(bytes, size / 16, mxDOUBLE_CLASS);
    default: return std::make_shared<MATArray<double>>();
  }
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreVectorData>& chunk, bool) {
  auto s = std::make_shared<MATStruct>("vectordata", 1, chunk.size(), Fields{"timestamp", "flags", "value"});
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const auto& v = chunk.data[i];
    s->setField(0, i, 0, makeMATUInt64(v.timestamp));
    s->setField(0, i, 1, makeMATUInt8(v.flags));
    s->setField(0, i, 2, vectorValueToMAT(v));
  }
  return s;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<std::uint64_t>& chunk, bool) {
  return row(std::vector<std::uint64_t>(chunk.data.begin(), chunk.data.end()), mxUINT64_CLASS);
}

}  // namespace orvane
