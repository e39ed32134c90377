#pragma once

// Working records of the wave memory allocation: which cache pages are taken, and the regions
// placed by the FIFO allocation. They live for one allocation run.

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace orvane::sequencer {

struct DeviceConstants;

// `value` rounded up to a multiple of `step`; `value` itself for a step of 0.
inline std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) {
  return step == 0 ? value : (value + step - 1) / step * step;
}

// The direct-mapped cache as pages: wave memory address a lies at cache position a mod size.
// Each page is free or holds the page-aligned wave memory address mapped onto it.
class CachePageTable {
 public:
  CachePageTable(std::uint32_t size, std::uint32_t pageSize, std::uint32_t maxPagesPerWave);

  // Maps the leading min(bytes, pageSize * maxPagesPerWave) bytes at `address` onto their
  // pages and returns that count; 0 (nothing mapped) when bytes is 0, when the head would wrap
  // past the cache end, or when one of its pages is taken.
  std::uint32_t map(std::uint32_t address, std::uint32_t bytes);
  // Whether the page holding `address` is mapped for exactly that address's page.
  bool residentFor(std::uint32_t address) const;
  std::uint32_t freePages() const { return freePages_; }

 private:
  static constexpr std::int64_t kFree = -1;
  std::uint32_t size_;
  std::uint32_t pageSize_;
  std::uint32_t maxPagesPerWave_;
  std::vector<std::int64_t> pages_;
  std::uint32_t freePages_;
};

// A placed range of wave memory [start, end); `cached` when its leading pages were mapped.
struct MemoryRegion {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool cached = false;
};

// The placements of the FIFO allocation: regions kept in address order, searched gap by gap
// from `low` up to the top of the 32-bit range. A region never wraps past that top.
class FifoAllocator {
 public:
  FifoAllocator(const DeviceConstants& constants, std::uint32_t low);

  // A small waveform inside a cache page already mapped for its very address range.
  std::optional<MemoryRegion> placeInResidentPage(std::uint32_t bytes);
  // On pages that map into free cache pages (or anywhere once no cache page is free).
  std::optional<MemoryRegion> placeOnFreePages(std::uint32_t bytes);
  // Anywhere whose leading pages avoid the cache pages in `fixedPages`; nothing is mapped.
  std::optional<MemoryRegion> placeAvoidingFixedPages(std::uint32_t bytes, const std::set<std::uint64_t>& fixedPages);

  const std::deque<MemoryRegion>& regions() const { return regions_; }

 private:
  struct Gap {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t insertAt;
  };
  template <class Try>
  std::optional<MemoryRegion> search(Try&& tryGap);

  const DeviceConstants& constants_;
  std::uint32_t low_;
  CachePageTable pageTable_;
  std::deque<MemoryRegion> regions_;
};

}  // namespace orvane::sequencer
