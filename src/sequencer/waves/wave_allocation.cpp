#include "sequencer/waves/wave_allocation.hpp"

#include <algorithm>

#include "sequencer/codegen/device_constants.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::uint64_t kAddressLimit = 0xFFFFFFFFull;

// A region of `bytes` at `start`, unless its end would pass the top of the address range.
std::optional<MemoryRegion> regionAt(std::uint64_t start, std::uint32_t bytes, bool cached) {
  if (start + bytes > kAddressLimit) return std::nullopt;
  return MemoryRegion{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + bytes), cached};
}

}  // namespace

CachePageTable::CachePageTable(std::uint32_t size, std::uint32_t pageSize, std::uint32_t maxPagesPerWave)
    : size_(size),
      pageSize_(pageSize),
      maxPagesPerWave_(maxPagesPerWave),
      pages_(pageSize == 0 ? 0 : size / pageSize, kFree),
      freePages_(static_cast<std::uint32_t>(pages_.size())) {}

std::uint32_t CachePageTable::map(std::uint32_t address, std::uint32_t bytes) {
  if (bytes == 0 || size_ == 0 || pageSize_ == 0) return 0;
  bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::uint64_t{pageSize_} * maxPagesPerWave_));
  const std::uint64_t position = address % size_;
  if (position + bytes > size_) return 0;
  const std::uint64_t first = position / pageSize_;
  const std::uint64_t last = (position + bytes - 1) / pageSize_;
  for (std::uint64_t page = first; page <= last; ++page) {
    if (pages_[page] != kFree) return 0;
  }
  std::int64_t owner = address / pageSize_ * std::int64_t{pageSize_};
  for (std::uint64_t page = first; page <= last; ++page, owner += pageSize_) pages_[page] = owner;
  const auto count = static_cast<std::uint32_t>(last - first + 1);
  freePages_ -= std::min(count, freePages_);
  return bytes;
}

bool CachePageTable::residentFor(std::uint32_t address) const {
  if (size_ == 0 || pageSize_ == 0) return false;
  const std::uint64_t page = (address % size_) / pageSize_;
  return pages_[page] == static_cast<std::int64_t>(address / pageSize_ * std::uint64_t{pageSize_});
}

FifoAllocator::FifoAllocator(const DeviceConstants& constants, std::uint32_t low)
    : constants_(constants),
      low_(low),
      pageTable_(constants.cacheSize, constants.cachePageSize, constants.fifoPagesPerWave) {}

template <class Try>
std::optional<MemoryRegion> FifoAllocator::search(Try&& tryGap) {
  const auto attempt = [&](Gap gap) -> std::optional<MemoryRegion> {
    auto found = tryGap(gap);
    if (found) regions_.insert(regions_.begin() + static_cast<std::ptrdiff_t>(gap.insertAt), *found);
    return found;
  };
  if (regions_.empty()) return attempt({low_, kAddressLimit, 0});
  for (std::size_t i = 0; i + 1 < regions_.size(); ++i) {
    if (auto found = attempt({regions_[i].end, regions_[i + 1].start, i + 1})) return found;
  }
  return attempt({regions_.back().end, kAddressLimit, regions_.size()});
}

std::optional<MemoryRegion> FifoAllocator::placeInResidentPage(std::uint32_t bytes) {
  const std::uint64_t page = constants_.cachePageSize;
  return search([&](const Gap& gap) -> std::optional<MemoryRegion> {
    const std::uint64_t c = roundUp(gap.start, constants_.placementAlignment);
    if (c > gap.end || gap.end - c < bytes || c > kAddressLimit) return std::nullopt;
    if (!pageTable_.residentFor(static_cast<std::uint32_t>(c))) return std::nullopt;
    if (roundUp(c + 1, page) - c < bytes) return std::nullopt;
    return regionAt(c, bytes, false);
  });
}

std::optional<MemoryRegion> FifoAllocator::placeOnFreePages(std::uint32_t bytes) {
  const std::uint64_t page = constants_.cachePageSize;
  const std::uint64_t step = bytes > page ? page * constants_.fifoPagesPerWave : page;
  return search([&](const Gap& gap) -> std::optional<MemoryRegion> {
    for (std::uint64_t c = roundUp(gap.start, step); c < gap.end && page > 0; c += page) {
      if (gap.end - c < bytes) return std::nullopt;
      if (pageTable_.freePages() == 0) return regionAt(c, bytes, false);
      if (c + bytes <= kAddressLimit && pageTable_.map(static_cast<std::uint32_t>(c), bytes) != 0) {
        return regionAt(c, bytes, true);
      }
      if (gap.end - c < page) return std::nullopt;
    }
    return std::nullopt;
  });
}

std::optional<MemoryRegion> FifoAllocator::placeAvoidingFixedPages(std::uint32_t bytes,
                                                                   const std::set<std::uint64_t>& fixedPages) {
  const std::uint64_t page = constants_.cachePageSize;
  const std::uint64_t cache = constants_.cacheSize;
  return search([&](const Gap& gap) -> std::optional<MemoryRegion> {
    for (std::uint64_t c = roundUp(gap.start, page); c < gap.end && page > 0 && cache > 0; c += page) {
      if (gap.end - c < bytes) return std::nullopt;
      bool clear = true;
      for (std::uint64_t k = 0, at = c; k < constants_.fifoPagesPerWave && at < gap.end; ++k, at += page) {
        if (fixedPages.contains((at % cache) / page)) {
          clear = false;
          break;
        }
      }
      if (clear) return regionAt(c, bytes, false);
      if (gap.end - c < page) return std::nullopt;
    }
    return std::nullopt;
  });
}

}  // namespace orvane::sequencer
