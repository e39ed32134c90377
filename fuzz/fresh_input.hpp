// What fuzz targets build afresh for every input, so that every finding reproduces from its
// input alone: the event record, the element counts, the process-wide state they touch.
//
// Counts in an input are folded near the bytes the input supplies. Left as claimed, any count up
// to the whole value area is legal, so an input would make the code under test copy and convert
// megabytes, and the fuzzer would try a hundred inputs a second where it can try thousands.
// Full value areas and the caps on larger counts are the unit tests' part.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/log_repeat_registry.hpp"
#include "samples/vq_event.hpp"

namespace orvane::fuzz {

// The event record of a fuzz target, zeroed as a new one would be. Call it once per input.
// A record holds the largest value area (4 MiB), so it is allocated once for the whole run.
// Writing 4 MiB of zeros for every input would cost more than most inputs do; instead the
// record's whole pages are handed back to the kernel, which maps zeroed pages in on their next
// touch, so the cost follows the pages the last input touched, whoever wrote them (the target
// or the code under test). The partial pages at either end are zeroed by hand.
inline VQEvent& freshEvent() {
  static const auto event = std::make_unique<VQEvent>();
  const auto begin = reinterpret_cast<std::uintptr_t>(event.get());
  const auto end = begin + sizeof(VQEvent);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t firstPage = (begin + page - 1) / page * page;
  const std::uintptr_t endPage = end / page * page;
  auto* const bytes = reinterpret_cast<std::uint8_t*>(begin);
  if (madvise(reinterpret_cast<void*>(firstPage), endPage - firstPage, MADV_DONTNEED) != 0) {
    std::memset(bytes, 0, sizeof(VQEvent));
    return *event;
  }
  std::memset(bytes, 0, firstPage - begin);
  std::memset(reinterpret_cast<void*>(endPage), 0, end - endPage);
  return *event;
}

// Forgets which rate-limited log lines earlier inputs wrote, so that whether one is written
// depends on this input alone, not on the inputs before or on the clock.
inline void forgetEarlierLogLines() { logging::setRepeatClockForTesting({}); }

// Elements or samples an input may claim beyond the bytes it supplies: enough to read past the
// supplied bytes into the zeroed rest of the value area and to meet every size arithmetic.
inline constexpr std::size_t kElementsPastInput = 16;

// `claimed` when it is at most `kElementsPastInput` past `supplied`, else folded into that range.
inline std::uint32_t foldNear(std::uint32_t claimed, std::size_t supplied) {
  const std::size_t largest = supplied + kElementsPastInput;
  return claimed <= largest ? claimed : static_cast<std::uint32_t>(claimed % (largest + 1));
}

// The element count of an event of `type` whose input supplies `bytes` bytes of the value area.
// Counts that the value area cannot hold stay as claimed: they are refused at once. The
// single-element types read one element whatever they claim: their counts stay too.
inline std::uint32_t elementCount(std::uint32_t claimed, std::uint32_t type, std::size_t bytes) {
  const auto info = findValueTypeInfo(type);
  if (!info || info->stride == 0) return claimed;
  if (claimed > kMaxEventSize / info->stride) return claimed;
  return foldNear(claimed, bytes / info->stride);
}

// Folds the sample count that a scope wave's header claims (each sample at least 2 bytes), when
// the event is a scope wave whose input supplies `bytes` bytes of the value area.
inline void foldScopeSampleCount(VQEvent& event, std::size_t bytes) {
  std::size_t at = 0;
  switch (event.valueType) {
    case VQ_VALUE_TYPE_SCOPE_WAVE_V1: at = 20; break;
    case VQ_VALUE_TYPE_SCOPE_WAVE: case VQ_VALUE_TYPE_SCOPE_WAVE_EX: at = 84; break;
    default: return;
  }
  std::uint32_t claimed;
  std::memcpy(&claimed, event.data + at, sizeof claimed);
  const std::uint32_t folded = foldNear(claimed, bytes / 2);
  std::memcpy(event.data + at, &folded, sizeof folded);
}

}  // namespace orvane::fuzz
