#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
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

// A column of a record type: the dataset `name`, of element type E, holding the record
// member `Member` of every record.
template <class E, auto Member>
struct Field {
  using Element = E;
  const char* name;
};

template <class E, auto Member>
constexpr Field<E, Member> field(const char* name) {
  return {name};
}

// The columns of the record types with one value per record in every column, in the order
// they are built. The record types below the first four are stored one dataset per field,
// named as their CSV columns.
constexpr auto fieldsOf(std::type_identity<CoreDemodSample>) {
  using S = CoreDemodSample;
  return std::tuple(field<double, &S::x>("x"), field<double, &S::y>("y"), field<double, &S::frequency>("frequency"),
                    field<double, &S::phase>("phase"), field<double, &S::auxin0>("auxin0"),
                    field<double, &S::auxin1>("auxin1"), field<uint64_t, &S::timestamp>("timestamp"),
                    field<uint64_t, &S::bits>("dio"), field<uint64_t, &S::trigger>("trigger"));
}

constexpr auto fieldsOf(std::type_identity<CoreImpedanceSample>) {
  using S = CoreImpedanceSample;
  return std::tuple(field<double, &S::realz>("realz"), field<double, &S::imagz>("imagz"),
                    field<double, &S::frequency>("frequency"), field<double, &S::phase>("phase"),
                    field<double, &S::param0>("param0"), field<double, &S::param1>("param1"),
                    field<double, &S::drive>("drive"), field<double, &S::bias>("bias"),
                    field<uint32_t, &S::flags>("flags"), field<uint32_t, &S::trigger>("trigger"),
                    field<uint64_t, &S::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreDouble>) {
  return std::tuple(field<double, &CoreDouble::value>("value"), field<uint64_t, &CoreDouble::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreInteger>) {
  return std::tuple(field<int64_t, &CoreInteger::value>("value"),
                    field<uint64_t, &CoreInteger::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreString>) {
  return std::tuple(field<std::string, &CoreString::value>("value"),
                    field<uint64_t, &CoreString::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreAuxInSample>) {
  using S = CoreAuxInSample;
  return std::tuple(field<double, &S::ch0>("ch0"), field<double, &S::ch1>("ch1"),
                    field<uint64_t, &S::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreComplex>) {
  using S = CoreComplex;
  return std::tuple(field<double, &S::real>("real"), field<double, &S::imag>("imag"),
                    field<uint64_t, &S::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreCounterSample>) {
  using S = CoreCounterSample;
  return std::tuple(field<int32_t, &S::counter>("counter"), field<uint32_t, &S::trigger>("trigger"),
                    field<uint64_t, &S::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreDioSample>) {
  return std::tuple(field<uint32_t, &CoreDioSample::bits>("bits"),
                    field<uint64_t, &CoreDioSample::timestamp>("timestamp"));
}

constexpr auto fieldsOf(std::type_identity<CoreTriggerSample>) {
  using S = CoreTriggerSample;
  return std::tuple(field<uint64_t, &S::timestamp>("timestamp"), field<uint64_t, &S::sampleTick>("sampleTick"),
                    field<uint32_t, &S::trigger>("trigger"), field<uint32_t, &S::missedTriggers>("missedTriggers"),
                    field<uint32_t, &S::awgTrigger>("awgTrigger"), field<uint32_t, &S::dio>("dio"),
                    field<uint32_t, &S::sequenceIndex>("sequenceIndex"));
}

constexpr auto fieldsOf(std::type_identity<CoreAsyncReply>) {
  using S = CoreAsyncReply;
  return std::tuple(field<uint64_t, &S::timestamp>("timestamp"),
                    field<uint64_t, &S::sampletimestamp>("sampletimestamp"), field<uint32_t, &S::command>("command"),
                    field<uint32_t, &S::resultcode>("resultcode"), field<uint32_t, &S::tag>("tag"));
}

constexpr auto fieldsOf(std::type_identity<CoreTreeChange>) {
  using S = CoreTreeChange;
  return std::tuple(field<uint64_t, &S::timestamp>("timestamp"), field<uint32_t, &S::action>("action"),
                    field<std::string, &S::name>("name"));
}

template <class T>
concept HasFields = requires { fieldsOf(std::type_identity<T>{}); };

// The columns of element type E of a record type with a field table.
template <class E, class T>
  requires HasFields<T>
void build(ColumnMap<E>& m, std::span<const T> s) {
  std::apply(
      [&](const auto&... fields) {
        const auto one = [&]<class F, auto Member>(const Field<F, Member>& f) {
          if constexpr (std::same_as<F, E>) add(m, f.name, s, [](const T& v) { return v.*Member; });
        };
        (one(fields), ...);
      },
      fieldsOf(std::type_identity<T>{}));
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

template <class E, auto Member, class T>
E valueOf(const Field<E, Member>&, const T& record) {
  return static_cast<E>(record.*Member);
}

}  // namespace columns_detail

// The columns of every element type of a block of records, all built in one pass over the
// records, where building each column on its own would read every record once per column.
// Filled again, it keeps its buffers' storage.
class ColumnBlock {
 public:
  // Makes the columns those of `records`, all built in one pass over them.
  template <class T>
    requires columns_detail::HasFields<T>
  void fill(std::span<const T> records) {
    const auto fields = columns_detail::fieldsOf(std::type_identity<T>{});
    fill(records, fields, std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
  }

  // Calls `f` with the columns of each element type, in the order the writer writes them
  // (float, double, unsigned from 8 to 64 bits, signed from 16 to 64 bits, text); element
  // types the records have no column of are passed as empty maps.
  template <class F>
  void forEach(F&& f) const {
    std::apply([&](const auto&... columns) { (f(columns), ...); }, columns_);
  }

 private:
  template <class T, class Fields, std::size_t... I>
  void fill(std::span<const T> records, const Fields& fields, std::index_sequence<I...>) {
    const std::size_t n = records.size();
    const std::tuple out{resized(std::get<I>(fields), n)...};
    for (std::size_t i = 0; i < n; ++i) {
      const T& record = records[i];
      ((std::get<I>(out)[i] = columns_detail::valueOf(std::get<I>(fields), record)), ...);
    }
  }

  // The buffer of `field`'s column, sized to `n` values. Its storage is kept, so only growth
  // past the largest block so far allocates.
  template <class E, auto Member>
  E* resized(const columns_detail::Field<E, Member>& field, std::size_t n) {
    std::vector<E>& column = std::get<ColumnMap<E>>(columns_)[field.name];
    column.resize(n);
    return column.data();
  }

  std::tuple<ColumnMap<float>, ColumnMap<double>, ColumnMap<std::uint8_t>, ColumnMap<std::uint16_t>,
             ColumnMap<std::uint32_t>, ColumnMap<std::uint64_t>, ColumnMap<std::int16_t>, ColumnMap<std::int32_t>,
             ColumnMap<std::int64_t>, ColumnMap<std::string>>
      columns_;
};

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
