// Builds every record an event's value type makes from each of its elements. Input: the
// 32-bit value type, the 32-bit count, then the value bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/exceptions.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"

#include "../fresh_input.hpp"

namespace {

template <class Record>
void buildAll(const orvane::VQEvent& event, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) (void)Record(event, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace orvane;
  if (size < 8) return 0;
  VQEvent* const event = &fuzz::freshEvent();
  std::memcpy(&event->valueType, data, 4);
  std::memcpy(&event->count, data + 4, 4);
  const std::size_t bytes = std::min(size - 8, kMaxEventSize);
  std::memcpy(event->data, data + 8, bytes);
  fuzz::foldScopeSampleCount(*event, bytes);
  try {
    // Elements past the input's bytes read zeros; a few beyond it are enough to cover the
    // arithmetic, the last element of a full value area is checked by the unit tests.
    const std::size_t n = std::min<std::size_t>(checkedElementCount(*event), size + 16);
    switch (event->valueType) {
      case VQ_VALUE_TYPE_DOUBLE: case VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE: buildAll<CoreDouble>(*event, n); break;
      case VQ_VALUE_TYPE_INTEGER: case VQ_VALUE_TYPE_TIMESTAMPED_INTEGER: buildAll<CoreInteger>(*event, n); break;
      case VQ_VALUE_TYPE_DEMOD_SAMPLE: buildAll<CoreDemodSample>(*event, n); break;
      case VQ_VALUE_TYPE_AUXIN_SAMPLE: buildAll<CoreAuxInSample>(*event, n); break;
      case VQ_VALUE_TYPE_DIO_SAMPLE: buildAll<CoreDioSample>(*event, n); break;
      case VQ_VALUE_TYPE_BYTE_ARRAY: case VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY: buildAll<CoreString>(*event, n); break;
      case VQ_VALUE_TYPE_TREE_CHANGE_V1: case VQ_VALUE_TYPE_TREE_CHANGE: buildAll<CoreTreeChange>(*event, n); break;
      case VQ_VALUE_TYPE_COMPLEX: buildAll<CoreComplex>(*event, n); break;
      case VQ_VALUE_TYPE_COUNTER_SAMPLE: buildAll<CoreCounterSample>(*event, n); break;
      case VQ_VALUE_TYPE_TRIGGER_SAMPLE: buildAll<CoreTriggerSample>(*event, n); break;
      case VQ_VALUE_TYPE_ASYNC_REPLY: buildAll<CoreAsyncReply>(*event, n); break;
      case VQ_VALUE_TYPE_IMPEDANCE_SAMPLE: buildAll<CoreImpedanceSample>(*event, n); break;
      case VQ_VALUE_TYPE_PWA_WAVE: (void)CorePwaWave(*event); break;
      case VQ_VALUE_TYPE_SCOPE_WAVE_V1: case VQ_VALUE_TYPE_SCOPE_WAVE: case VQ_VALUE_TYPE_SCOPE_WAVE_EX: {
        const CoreScopeWave copied(*event, 1e-9, true);
        const CoreScopeWave inPlace(*event, 1e-9, false);
        (void)copied.floatChannelData(1);
        (void)inPlace.samplesPerSegment();
        break;
      }
      default: break;
    }
  } catch (const VQException&) {
    // Counts and lengths that do not fit the value area are refused with an exception.
  }
  return 0;
}
