#include "mat/mat_convert.hpp"

#include <cstring>
#include <set>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "mat/mat_convert_support.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

using namespace matconvert;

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
