#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"
#include "samples/vq_event.hpp"

// What sets the sample types of the node series apart: where a sample keeps its timestamp,
// which value types an event may carry into the series, how appending treats the series, and
// how resampling forms a value for a grid time.
namespace orvane::detail {

// Samples that carry a timestamp in a `timestamp` field.
template <class T>
concept TimedSample = requires(const T& s) {
  { s.timestamp } -> std::convertible_to<uint64_t>;
};

template <class T>
uint64_t sampleTimestamp(const T& sample) {
  return sample.timestamp;
}

// Sets the timestamp of a sample for `setLastTimestamp`; a scope wave carries three.
template <class T>
void setSampleTimestamp(T& sample, uint64_t t) {
  sample.timestamp = t;
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    sample.triggertimestamp = t;
    sample.firstsampletimestamp = t;
  }
}

// The five vector series: values assembled from blocks in the node's last value.
template <class T>
inline constexpr bool kVectorSample = std::is_base_of_v<CoreVectorData, T>;

// The four vector series of TRV-family instruments, which the file writers and the C API carry
// nowhere.
template <class T>
inline constexpr bool kTrvVectorSample = kVectorSample<T> && !std::is_same_v<T, CoreVectorData>;

// The plain values (complex, double, integer and the texts, `uint64_t` included): a writer
// stands in a node's last value for a chunk without samples.
template <class T>
inline constexpr bool kLastValueSample = std::is_same_v<T, CoreComplex> || std::is_same_v<T, CoreDouble> ||
                                         std::is_same_v<T, uint64_t> || std::is_same_v<T, CoreInteger> ||
                                         std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>;

// The result waves of the measurement modules: their series are filled by the modules alone,
// never from data-server events.
template <class T>
inline constexpr bool kModuleWave =
    std::is_same_v<T, CoreAdvisorWave> || std::is_same_v<T, CoreSpectrumWave> || std::is_same_v<T, CoreSweeperWave>;

// Of the series whose blocks may run through sample-loss detection, those that always run
// through it (the others only when the node is equisampled).
template <class T>
inline constexpr bool kAlwaysEquisampled =
    std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreAuxInSample> || std::is_same_v<T, CoreCounterSample> ||
    std::is_same_v<T, CoreDioSample> || std::is_same_v<T, CoreImpedanceSample>;

// Records whose layout equals their event element's byte for byte (same size, same field
// offsets, no bytes the record drops), so a block of elements is copied as it stands.
template <class T>
inline constexpr bool kElementIsRecord =
    std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreImpedanceSample> ||
    std::is_same_v<T, CoreAuxInSample> || std::is_same_v<T, CoreComplex> || std::is_same_v<T, CoreCounterSample> ||
    std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger>;

// The value types whose events the series of T takes.
template <class T>
constexpr bool acceptsValueType(uint32_t type) {
  if constexpr (std::is_same_v<T, CoreDouble>) return type == VQ_VALUE_TYPE_DOUBLE || type == VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE;
  if constexpr (std::is_same_v<T, CoreInteger>) {
    return type == VQ_VALUE_TYPE_INTEGER || type == VQ_VALUE_TYPE_TIMESTAMPED_INTEGER;
  }
  if constexpr (std::is_same_v<T, CoreComplex>) return type == VQ_VALUE_TYPE_COMPLEX;
  if constexpr (std::is_same_v<T, CoreDemodSample>) return type == VQ_VALUE_TYPE_DEMOD_SAMPLE;
  if constexpr (std::is_same_v<T, CoreAuxInSample>) return type == VQ_VALUE_TYPE_AUXIN_SAMPLE;
  if constexpr (std::is_same_v<T, CoreDioSample>) return type == VQ_VALUE_TYPE_DIO_SAMPLE;
  if constexpr (std::is_same_v<T, CoreCounterSample>) return type == VQ_VALUE_TYPE_COUNTER_SAMPLE;
  if constexpr (std::is_same_v<T, CoreImpedanceSample>) return type == VQ_VALUE_TYPE_IMPEDANCE_SAMPLE;
  if constexpr (std::is_same_v<T, CoreTriggerSample>) return type == VQ_VALUE_TYPE_TRIGGER_SAMPLE;
  if constexpr (std::is_same_v<T, CoreAsyncReply>) return type == VQ_VALUE_TYPE_ASYNC_REPLY;
  if constexpr (std::is_same_v<T, CoreTreeChange>) return type == VQ_VALUE_TYPE_TREE_CHANGE_V1 || type == VQ_VALUE_TYPE_TREE_CHANGE;
  if constexpr (std::is_same_v<T, CoreString> || std::is_same_v<T, std::string>) {
    return type == VQ_VALUE_TYPE_BYTE_ARRAY || type == VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY;
  }
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    return type == VQ_VALUE_TYPE_SCOPE_WAVE_V1 || type == VQ_VALUE_TYPE_SCOPE_WAVE || type == VQ_VALUE_TYPE_SCOPE_WAVE_EX;
  }
  if constexpr (std::is_same_v<T, CorePwaWave>) return type == VQ_VALUE_TYPE_PWA_WAVE;
  if constexpr (std::is_same_v<T, CoreVectorData>) return type == VQ_VALUE_TYPE_VECTOR_DATA;
  if constexpr (std::is_same_v<T, TrvWaveformVectorData>) return type == VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR;
  if constexpr (std::is_same_v<T, TrvResultLoggerVectorData>) return type == VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR;
  if constexpr (std::is_same_v<T, TrvScopeVectorData>) return type == VQ_VALUE_TYPE_TRV_SCOPE_VECTOR;
  if constexpr (std::is_same_v<T, TrvDemodulatorVectorData>) return type == VQ_VALUE_TYPE_TRV_DEMOD_VECTOR;
  return false;
}

// How resampling forms the value for a grid time.
enum class ResampleGroup {
  // Fields are interpolated linearly and averaged; the others are taken from one sample.
  averaging,
  // The one integer value is interpolated (single precision, rounded), never averaged.
  integer,
  // The chosen sample is taken whole.
  verbatim,
};

// The fields that the averaging group interpolates and averages.
template <class T>
struct AveragedFields {
  static constexpr std::array<double T::*, 0> fields{};
};
template <>
struct AveragedFields<CoreDemodSample> {
  static constexpr std::array fields{&CoreDemodSample::x,     &CoreDemodSample::y,      &CoreDemodSample::frequency,
                                     &CoreDemodSample::phase, &CoreDemodSample::auxin0, &CoreDemodSample::auxin1};
};
template <>
struct AveragedFields<CoreImpedanceSample> {
  static constexpr std::array fields{&CoreImpedanceSample::realz,  &CoreImpedanceSample::imagz,
                                     &CoreImpedanceSample::frequency, &CoreImpedanceSample::phase,
                                     &CoreImpedanceSample::param0, &CoreImpedanceSample::param1,
                                     &CoreImpedanceSample::drive,  &CoreImpedanceSample::bias};
};
template <>
struct AveragedFields<CoreAuxInSample> {
  static constexpr std::array fields{&CoreAuxInSample::ch0, &CoreAuxInSample::ch1};
};
template <>
struct AveragedFields<CoreDouble> {
  static constexpr std::array fields{&CoreDouble::value};
};

template <class T>
constexpr ResampleGroup resampleGroup() {
  if constexpr (std::is_same_v<T, CoreInteger>) return ResampleGroup::integer;
  if constexpr (AveragedFields<T>::fields.size() > 0) return ResampleGroup::averaging;
  return ResampleGroup::verbatim;
}

}  // namespace orvane::detail
