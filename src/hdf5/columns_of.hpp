#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "hdf5/column_map.hpp"
#include "nodes/vq_data_chunk.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"

// The columns of a chunk, per element type: what each node type stores in its node group.

namespace orvane {
namespace columns_detail {

// Adds the column `name` holding `value(sample)` for every sample, in sample order.
template <class E, class T, class F>
void add(ColumnMap<E>& map, const char* name, std::span<const T> samples, F value) {
  std::vector<E>& column = map[name];
  const std::size_t base = column.size();
  column.resize(base + samples.size());
  E* out = column.data() + base;
  for (const T& sample : samples) *out++ = static_cast<E>(value(sample));
}

// Adds the four values of a per-channel field of every wave.
template <class E, class V>
void addChannels(ColumnMap<E>& map, const char* name, std::span<const CoreScopeWave> waves,
                 const std::array<V, 4> CoreScopeWave::*field) {
  std::vector<E>& column = map[name];
  for (const CoreScopeWave& wave : waves)
    for (const V value : wave.*field) column.push_back(static_cast<E>(value));
}

template <class S>
void appendSpan(std::vector<S>& column, std::span<const S> values) {
  column.insert(column.end(), values.begin(), values.end());
}

// The samples of a scope wave in its sample format, owned or referenced.
template <class S>
std::span<const S> scopeSamples(const CoreScopeWave& wave) {
  if constexpr (std::same_as<S, float>) {
    if (!wave.floatSamples.empty() || !wave.floatSamplesRef) return {wave.floatSamples.data(), wave.floatSamples.size()};
    return {wave.floatSamplesRef, wave.samplesRefCount};
  } else if constexpr (std::same_as<S, int32_t>) {
    if (!wave.int32Samples.empty() || !wave.int32SamplesRef) return {wave.int32Samples.data(), wave.int32Samples.size()};
    return {wave.int32SamplesRef, wave.samplesRefCount};
  } else {
    if (!wave.int16Samples.empty() || !wave.int16SamplesRef) return {wave.int16Samples.data(), wave.int16Samples.size()};
    return {wave.int16SamplesRef, wave.samplesRefCount};
  }
}

// Sample format of each element type of "wave": 0 int16, 1 int32, 2 float.
template <class E>
constexpr int kWaveFormat = std::same_as<E, float> ? 2 : std::same_as<E, int32_t> ? 1 : std::same_as<E, int16_t> ? 0 : -1;

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreDemodSample> s) {
  if constexpr (std::same_as<E, double>) {
    add(m, "x", s, [](const auto& v) { return v.x; });
    add(m, "y", s, [](const auto& v) { return v.y; });
    add(m, "frequency", s, [](const auto& v) { return v.frequency; });
    add(m, "phase", s, [](const auto& v) { return v.phase; });
    add(m, "auxin0", s, [](const auto& v) { return v.auxin0; });
    add(m, "auxin1", s, [](const auto& v) { return v.auxin1; });
  } else if constexpr (std::same_as<E, uint64_t>) {
    add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
    add(m, "dio", s, [](const auto& v) { return v.bits; });
    add(m, "trigger", s, [](const auto& v) { return v.trigger; });
  }
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreImpedanceSample> s) {
  if constexpr (std::same_as<E, double>) {
    add(m, "realz", s, [](const auto& v) { return v.realz; });
    add(m, "imagz", s, [](const auto& v) { return v.imagz; });
    add(m, "frequency", s, [](const auto& v) { return v.frequency; });
    add(m, "phase", s, [](const auto& v) { return v.phase; });
    add(m, "param0", s, [](const auto& v) { return v.param0; });
    add(m, "param1", s, [](const auto& v) { return v.param1; });
    add(m, "drive", s, [](const auto& v) { return v.drive; });
    add(m, "bias", s, [](const auto& v) { return v.bias; });
  } else if constexpr (std::same_as<E, uint32_t>) {
    add(m, "flags", s, [](const auto& v) { return v.flags; });
    add(m, "trigger", s, [](const auto& v) { return v.trigger; });
  } else if constexpr (std::same_as<E, uint64_t>) {
    add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
  }
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreDouble> s) {
  if constexpr (std::same_as<E, double>) add(m, "value", s, [](const auto& v) { return v.value; });
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreInteger> s) {
  if constexpr (std::same_as<E, int64_t>) add(m, "value", s, [](const auto& v) { return v.value; });
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreString> s) {
  if constexpr (std::same_as<E, std::string>) add(m, "value", s, [](const auto& v) { return v.value; });
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

// The record types below are stored one dataset per field, named as their CSV columns.
template <class E>
void build(ColumnMap<E>& m, std::span<const CoreAuxInSample> s) {
  if constexpr (std::same_as<E, double>) {
    add(m, "ch0", s, [](const auto& v) { return v.ch0; });
    add(m, "ch1", s, [](const auto& v) { return v.ch1; });
  }
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreComplex> s) {
  if constexpr (std::same_as<E, double>) {
    add(m, "real", s, [](const auto& v) { return v.real; });
    add(m, "imag", s, [](const auto& v) { return v.imag; });
  }
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreCounterSample> s) {
  if constexpr (std::same_as<E, int32_t>) add(m, "counter", s, [](const auto& v) { return v.counter; });
  if constexpr (std::same_as<E, uint32_t>) add(m, "trigger", s, [](const auto& v) { return v.trigger; });
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreDioSample> s) {
  if constexpr (std::same_as<E, uint32_t>) add(m, "bits", s, [](const auto& v) { return v.bits; });
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreTriggerSample> s) {
  if constexpr (std::same_as<E, uint64_t>) {
    add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
    add(m, "sampleTick", s, [](const auto& v) { return v.sampleTick; });
  } else if constexpr (std::same_as<E, uint32_t>) {
    add(m, "trigger", s, [](const auto& v) { return v.trigger; });
    add(m, "missedTriggers", s, [](const auto& v) { return v.missedTriggers; });
    add(m, "awgTrigger", s, [](const auto& v) { return v.awgTrigger; });
    add(m, "dio", s, [](const auto& v) { return v.dio; });
    add(m, "sequenceIndex", s, [](const auto& v) { return v.sequenceIndex; });
  }
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreAsyncReply> s) {
  if constexpr (std::same_as<E, uint64_t>) {
    add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
    add(m, "sampletimestamp", s, [](const auto& v) { return v.sampletimestamp; });
  } else if constexpr (std::same_as<E, uint32_t>) {
    add(m, "command", s, [](const auto& v) { return v.command; });
    add(m, "resultcode", s, [](const auto& v) { return v.resultcode; });
    add(m, "tag", s, [](const auto& v) { return v.tag; });
  }
}

template <class E>
void build(ColumnMap<E>& m, std::span<const CoreTreeChange> s) {
  if constexpr (std::same_as<E, uint64_t>) add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
  if constexpr (std::same_as<E, uint32_t>) add(m, "action", s, [](const auto& v) { return v.action; });
  if constexpr (std::same_as<E, std::string>) add(m, "name", s, [](const auto& v) { return v.name; });
}

// Every wave of the chunk, one after another: one value per wave in the single-value
// columns, four in the per-channel ones, and all samples of the wave in "wave", in the
// integer type of 16- and 32-bit waves.
template <class E>
void build(ColumnMap<E>& m, std::span<const CoreScopeWave> s) {
  if constexpr (std::same_as<E, uint64_t>) {
    add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
    add(m, "firstsampletimestamp", s, [](const auto& v) { return v.firstsampletimestamp; });
    add(m, "triggertimestamp", s, [](const auto& v) { return v.triggertimestamp; });
    add(m, "totalsamples", s, [](const auto& v) { return v.totalsamples; });
  } else if constexpr (std::same_as<E, double>) {
    add(m, "dt", s, [](const auto& v) { return v.dt; });
    add(m, "centerfrequency", s, [](const auto& v) { return v.centerfrequency; });
    addChannels(m, "channeloffset", s, &CoreScopeWave::channeloffset);
  } else if constexpr (std::same_as<E, uint32_t>) {
    add(m, "enabledchannels", s, [](const auto& v) { return v.enabledchannels; });
    add(m, "sequencenumber", s, [](const auto& v) { return v.sequencenumber; });
    add(m, "segmentnumber", s, [](const auto& v) { return v.segmentnumber; });
    add(m, "totalsegments", s, [](const auto& v) { return v.totalsegments; });
    add(m, "blocknumber", s, [](const auto& v) { return v.blocknumber; });
    add(m, "samplecount", s, [](const auto& v) { return v.samplecount; });
  } else if constexpr (std::same_as<E, uint8_t>) {
    addChannels(m, "channelenable", s, &CoreScopeWave::channelenable);
    addChannels(m, "channelinput", s, &CoreScopeWave::channelinput);
    addChannels(m, "channelbwlimit", s, &CoreScopeWave::channelbwlimit);
    addChannels(m, "channelmath", s, &CoreScopeWave::channelmath);
    add(m, "triggerenable", s, [](const auto& v) { return v.triggerenable; });
    add(m, "triggerinput", s, [](const auto& v) { return v.triggerinput; });
    add(m, "datatransfermode", s, [](const auto& v) { return v.datatransfermode; });
    add(m, "blockmarker", s, [](const auto& v) { return v.blockmarker; });
    add(m, "flags", s, [](const auto& v) { return v.flags; });
    add(m, "sampleformat", s, [](const auto& v) { return v.sampleformat; });
  }
  if constexpr (std::same_as<E, float>) addChannels(m, "channelscaling", s, &CoreScopeWave::channelscaling);
  if constexpr (kWaveFormat<E> >= 0) {
    for (const CoreScopeWave& wave : s)
      if (wave.sampleFormat() == kWaveFormat<E>) appendSpan(m["wave"], scopeSamples<E>(wave));
  }
}

// Every wave of the chunk, one after another: each double signal under its name, each
// integer signal under its name and "timestamp" with one value per wave (taking the place of
// an integer signal of that name).
template <class E>
void build(ColumnMap<E>& m, std::span<const CoreSweeperWave> s) {
  if constexpr (std::same_as<E, double>) {
    for (const CoreSweeperWave& wave : s)
      for (const auto& [name, values] : wave.signals) m[name].insert(m[name].end(), values.begin(), values.end());
  } else if constexpr (std::same_as<E, uint64_t>) {
    for (const CoreSweeperWave& wave : s)
      for (const auto& [name, values] : wave.integerSignals) {
        if (name == "timestamp") continue;
        std::vector<uint64_t>& column = m[name];
        for (const int64_t value : values) column.push_back(static_cast<uint64_t>(value));
      }
    add(m, "timestamp", s, [](const auto& v) { return v.timestamp; });
  }
}

template <class E, class T>
concept HasColumns = requires(ColumnMap<E>& m, std::span<const T> s) { build<E>(m, s); };

}  // namespace columns_detail

// The columns of element type E of `chunk`: empty for a node type without columns of that
// type.
template <class E, class T>
ColumnMap<E> columnsOf(std::span<const T> samples) {
  ColumnMap<E> columns;
  if constexpr (columns_detail::HasColumns<E, T>) columns_detail::build<E>(columns, samples);
  return columns;
}

template <class E, class T>
ColumnMap<E> columnsOf(const vqDataChunk<T>& chunk) {
  return columnsOf<E, T>(std::span<const T>(chunk.data));
}

// True when node type T has columns of any element type.
template <class T>
constexpr bool kHasColumnForm = columns_detail::HasColumns<double, T>;

}  // namespace orvane
