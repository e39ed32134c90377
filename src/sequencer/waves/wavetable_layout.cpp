// Waveform indices, final lengths and wave memory addresses of the used waveforms.

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "foundation/operation_callbacks.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/wave_allocation.hpp"
#include "sequencer/waves/waveform_bound.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

std::int32_t Wavetable::IndexAllocator::reserveIndex(std::int32_t index) {
  if (usedIndices.contains(index)) throw WavetableException(getCompilerMessage(245));
  if (index >= static_cast<std::int64_t>(capacity)) throw WavetableException(getCompilerMessage(246));
  usedIndices.insert(index);
  return index;
}

std::int32_t Wavetable::IndexAllocator::nextFreeIndex() {
  skipUsed();
  return nextIndex;
}

void Wavetable::IndexAllocator::skipUsed() {
  while (usedIndices.contains(nextIndex)) ++nextIndex;
}

void Wavetable::assignWaveIndex(const std::shared_ptr<Waveform>& w, std::int32_t index) {
  if (w->index == index) return;
  if (w->index != -1) throw WavetableException(formatCompilerMessage(244, w->name));
  indexAllocator_.nextIndex = 0;
  w->index = indexAllocator_.reserveIndex(index);
}

void Wavetable::assignWaveIndexImplicit() {
  IndexAllocator& indices = indexAllocator_;
  forEachUsedWaveform(
      [&indices](const std::shared_ptr<Waveform>& w) {
        if (w->index == -1) w->index = indices.reserveIndex(indices.nextFreeIndex());
      },
      0);
  indices.skipUsed();
  while (!indices.usedIndices.empty() && indices.nextIndex < *indices.usedIndices.rbegin()) {
    Signal filler;
    filler.channelMarkers = {0};
    filler.channels = 1;
    filler.placeholder = true;
    filler.length = constants_->minWaveLength;
    auto w = addGeneratedWaveform(makeUniqueName("filler"), std::move(filler), "filler", {});
    usedWaveforms_.push_back(w);
    w->markedForLoad = true;
    w->index = indices.reserveIndex(indices.nextIndex);
    indices.skipUsed();
  }
}

void Wavetable::alignWaveformSizes() {
  for (const auto& w : usedWaveforms_) {
    Signal& s = w->signal;
    if (s.length == 0) continue;
    const std::uint64_t target = w->paddedLength(s.length);
    if (target == s.length) continue;
    if (!s.placeholder) {
      s.samples.resize(target * s.channels, 0.0);
      s.markers.resize(target * s.channels, 0);
    }
    s.length = target;
  }
}

void Wavetable::assignWaveformAllocationSizes() {
  const auto cancel = cancelCallback_.lock();
  for (const auto& w : usedWaveforms_) {
    if (cancel && cancel->cancelled()) continue;
    if (!w->markedForLoad) throw WavetableException(formatCompilerMessage(242, w->name));
    if (w->kind == WaveformKind::TextFile) loadWaveformData(w);
    w->allocationSize = static_cast<std::uint32_t>(roundUp(w->getMemorySize(), 64));
  }
}

void Wavetable::allocate(bool fifo, bool mapped) {
  if (fifo) {
    allocateWaveformsForFifo();
  } else {
    allocateWaveforms(mapped);
  }
}

void Wavetable::allocateWaveforms(bool mapped) {
  const auto cancel = cancelCallback_.lock();
  const std::uint64_t page = constants_->cachePageSize;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  std::uint64_t last = 0;
  std::uint64_t sizes = 0;
  // Offsets are laid out in 64 bits and checked against the wave memory before any address is
  // set: a sum past the top of the 32-bit range would otherwise wrap to a low address.
  std::vector<std::pair<Waveform*, std::uint64_t>> placed;
  forEachUsedWaveform(
      [&](const std::shared_ptr<Waveform>& w) {
        if (cancel && cancel->cancelled()) return;
        if (!w->markedForLoad) throw WavetableException(formatCompilerMessage(242, w->name));
        const std::uint64_t boundary = roundUp(offset, page);
        if (w->kind == WaveformKind::TextFile) loadWaveformData(w);
        const std::uint64_t size = roundUp(w->getMemorySize(), 64);
        if (count == 0 || last > page || offset + size > boundary) {
          offset = roundUp(offset, page);
          w->alignment = static_cast<std::uint32_t>(page);
        }
        placed.emplace_back(w.get(), offset);
        offset += size;
        sizes += w->getMemorySize();
        ++count;
        last = size;
      },
      mapped ? 0 : 1);
  const std::uint64_t table = mapped ? 0 : waveformTableSize(*constants_, count);
  const std::uint64_t start = std::uint64_t{nextAddress_} - baseAddress_;
  // Where the cache is the whole wave memory, waveforms whose sizes alone exceed it are the ones
  // the planner refuses as not fitting; the page alignment of the placement can spread waveforms
  // that fit by their sizes past its end too, and those are refused with what they need.
  if (constants_->cacheIsWaveMemory && start + sizes > waveMemory()) {
    throw WavetableException(getCompilerMessage(49));
  }
  checkWaveMemory(start + table + offset);
  // An empty waveform behind a memory filled up to the top of the address range would start past
  // that top: it needs a byte more than there is.
  if (!placed.empty() && nextAddress_ + table + placed.back().second > std::numeric_limits<std::uint32_t>::max()) {
    checkWaveMemory(start + table + placed.back().second + 1);
  }
  for (const auto& [w, at] : placed) w->address = static_cast<std::uint32_t>(nextAddress_ + at);
  CachePageTable pages(constants_->cacheSize, constants_->cachePageSize, constants_->preloadPages);
  for (const auto& w : usedWaveforms_) {
    w->address = static_cast<std::uint32_t>(w->address + table);
    if (pages.map(w->address, w->getMemorySize()) != 0) w->cached = true;
  }
  waveAreaStart_ = static_cast<std::uint32_t>(waveAreaStart_ + table);
  nextAddress_ = static_cast<std::uint32_t>(nextAddress_ + table + offset);
}

void Wavetable::allocateWaveformsForFifo() {
  // Waveforms that need more than the wave memory together can never be placed: refused before
  // the search for their places, which would run up to the top of the address range first. (The
  // search itself keeps every region below that top.)
  std::uint64_t total = std::uint64_t{nextAddress_} - baseAddress_;
  for (const auto& w : usedWaveforms_) total += w->allocationSize;
  if (total > waveMemory()) checkWaveMemory(total);
  FifoAllocator allocator(*constants_, nextAddress_);
  std::set<std::uint64_t> fixedPages;
  const std::uint32_t page = constants_->cachePageSize;
  const auto place = [&](std::uint32_t size) {
    std::optional<MemoryRegion> region;
    if (size < page) region = allocator.placeInResidentPage(size);
    if (!region) region = allocator.placeOnFreePages(size);
    return region;
  };
  for (const auto& w : usedWaveforms_) {
    if (w->allocationSize == 0 || !w->fixedAllocation) continue;
    const auto region = place(w->allocationSize);
    if (!region) {
      throw WavetableException(
          "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size");
    }
    for (std::uint64_t k = 0, at = region->start; k < constants_->fifoPagesPerWave && at < region->end;
         ++k, at += page) {
      fixedPages.insert((at % constants_->cacheSize) / page);
    }
    w->address = region->start;
    w->cached = region->cached;
  }
  for (const auto& w : usedWaveforms_) {
    if (w->allocationSize == 0 || w->fixedAllocation) continue;
    if (const auto region = place(w->allocationSize)) {
      w->address = region->start;
      w->cached = region->cached;
      continue;
    }
    const auto region = allocator.placeAvoidingFixedPages(w->allocationSize, fixedPages);
    if (!region) throw WavetableException("Waveform allocation error: Out of memory");
    w->address = region->start;
    w->cached = false;
  }
  if (!allocator.regions().empty()) {
    // Placement leaves gaps where the cache pages were taken; the regions must end inside the
    // wave memory all the same.
    checkWaveMemory(std::uint64_t{allocator.regions().back().end} - baseAddress_);
    nextAddress_ = allocator.regions().back().end;
  }
}

void Wavetable::checkWaveMemory(std::uint64_t bytes) const {
  const std::uint64_t addressRange = (std::uint64_t{1} << 32) - baseAddress_;
  const std::uint64_t available = std::min(waveMemory(), addressRange);
  if (bytes > available) throw WavetableException(formatCompilerMessage(250, bytes, available));
}

}  // namespace orvane::sequencer
