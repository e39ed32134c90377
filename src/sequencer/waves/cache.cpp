#include "sequencer/waves/cache.hpp"

#include <algorithm>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

namespace {

std::uint32_t roundUp(std::uint32_t value, std::uint32_t step) {
  if (step == 0) return value;
  const std::uint64_t rounded = (std::uint64_t{value} + step - 1) / step * step;
  if (rounded > 0xFFFFFFFFull) throw CacheException(getCompilerMessage(21));
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

Cache::Cache(std::uint32_t size, std::uint32_t granularity, bool direct)
    : size_(size), granularity_(granularity), direct_(direct) {}

std::shared_ptr<Cache> Cache::clone() const {
  auto copy = std::make_shared<Cache>(size_, granularity_, direct_);
  copy->pointers_ = pointers_;
  return copy;
}

std::shared_ptr<Cache::Pointer> Cache::getBestPosition(std::uint32_t size, bool gapSearch) {
  auto p = std::make_shared<Pointer>();
  p->size = size;
  if (direct_ || pointers_.empty()) {
    if (!direct_) pointers_.push_back(p);
    return p;
  }
  if (!gapSearch) {
    const Pointer& last = *pointers_.back();
    const std::uint64_t end = std::uint64_t{last.position} + last.size;
    if (end <= size_ && size_ - end >= size) {
      p->position = static_cast<std::uint32_t>(end);
      return p;
    }
    return getBestPosition(size, true);
  }
  std::uint64_t cursor = 0;
  std::uint64_t bestPosition = size_;
  std::uint64_t bestGap = size_;
  for (const auto& e : pointers_) {
    if (e->state == State::Free || (e->waveform && e->waveform->locked)) continue;
    const std::uint64_t gap = e->position >= cursor ? e->position - cursor : 0;
    if (gap == size) {
      p->position = static_cast<std::uint32_t>(cursor);
      return p;
    }
    if (gap > size && gap < bestGap) {
      bestPosition = cursor;
      bestGap = gap;
    }
    cursor = std::uint64_t{e->position} + e->size;
  }
  if (bestPosition != size_) {
    p->position = static_cast<std::uint32_t>(bestPosition);
    return p;
  }
  if (cursor > size_ || size_ - cursor < size) throw CacheException(getCompilerMessage(21));
  p->position = static_cast<std::uint32_t>(cursor);
  return p;
}

std::shared_ptr<Cache::Pointer> Cache::place(const std::shared_ptr<Waveform>& waveform, std::uint32_t size,
                                             bool streaming) {
  const std::uint32_t alignment = streaming ? granularity_ * 2 : granularity_;
  auto p = getBestPosition(roundUp(size, alignment), false);
  p->state = State::Loaded;
  p->waveform = waveform;
  insert(p);
  return p;
}

void Cache::insert(const std::shared_ptr<Pointer>& p) {
  if (direct_) return;
  // The list is sorted by position and its allocations never overlap (every insertion removes
  // what it overlaps), so what `p` covers is one run of entries starting at or after its start,
  // and only the last allocation of non-zero size before its start can reach into it.
  const auto before = [](const std::shared_ptr<Pointer>& e, std::uint32_t position) { return e->position < position; };
  const std::uint64_t end = std::uint64_t{p->position} + p->size;
  std::size_t first = static_cast<std::size_t>(
      std::lower_bound(pointers_.begin(), pointers_.end(), p->position, before) - pointers_.begin());
  std::size_t last = first;
  while (last < pointers_.size() && pointers_[last]->position < end) ++last;
  pointers_.erase(pointers_.begin() + static_cast<std::ptrdiff_t>(first),
                  pointers_.begin() + static_cast<std::ptrdiff_t>(last));
  for (std::size_t i = first; i-- > 0;) {
    const Pointer& e = *pointers_[i];
    if (e.size == 0) continue;
    if (std::uint64_t{e.position} + e.size > p->position) {
      pointers_.erase(pointers_.begin() + static_cast<std::ptrdiff_t>(i));
      --first;
    }
    break;
  }
  // An empty `p` may already be listed at its own position, outside the run just removed.
  for (std::size_t i = first; i < pointers_.size() && pointers_[i]->position == p->position; ++i) {
    if (pointers_[i] == p) {
      pointers_.erase(pointers_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  const auto at = std::upper_bound(pointers_.begin(), pointers_.end(), p->position,
                                   [](std::uint32_t position, const std::shared_ptr<Pointer>& e) {
                                     return position < e->position;
                                   });
  pointers_.insert(at, p);
}

std::shared_ptr<Cache::Pointer> Cache::allocate(const std::shared_ptr<Waveform>& waveform, std::uint32_t size,
                                                std::uint32_t divisor, bool direct) {
  // Placed whole without asking how much is free: the sum below walks the whole list.
  if (direct || direct_) return place(waveform, size, false);
  std::uint64_t used = 0;
  for (const auto& e : pointers_) {
    if (e->state != State::Free) used += e->size;
  }
  const std::uint64_t freeBytes = used >= size_ ? 0 : size_ - used;
  const std::uint64_t share = freeBytes / (divisor == 0 ? 1 : divisor);
  if (size < share) return place(waveform, size, false);
  // Nothing left to stream through: the live allocations fill the cache.
  if (share == 0 || size_ < 2) throw CacheException(getCompilerMessage(21));
  const std::uint64_t f = size / share;
  const std::uint64_t g = size / (size_ / 2);
  const std::uint64_t parts = g > f + 1 ? g : f + 1;
  const auto chunk = static_cast<std::uint32_t>(size / parts);
  auto p = place(waveform, chunk, true);
  p->mask = ~(p->position ^ (p->position + p->size / 2));
  if (p->size / 2 == 0) throw CacheException(getCompilerMessage(21));
  p->segments = size / (p->size / 2) + 1;
  return p;
}

void Cache::play(const std::shared_ptr<Pointer>& p, std::int32_t releaseMode) {
  if (!p) throw CacheException(getCompilerMessage(22));
  for (const auto& e : pointers_) {
    if (e->state == State::PlayingRelease) {
      e->state = State::Free;
      break;
    }
    if (e->state == State::PlayingKeep) {
      e->state = State::Loaded;
      break;
    }
  }
  const auto from = std::lower_bound(pointers_.begin(), pointers_.end(), p->position,
                                     [](const std::shared_ptr<Pointer>& e, std::uint32_t position) {
                                       return e->position < position;
                                     });
  for (auto it = from; it != pointers_.end() && (*it)->position == p->position; ++it) {
    if ((*it)->size == p->size) {
      (*it)->state = releaseMode == 3 ? State::PlayingRelease : State::PlayingKeep;
      return;
    }
  }
}

bool Cache::sameAllocation(const Pointer& a, const Pointer& b) const {
  return a.position == b.position && a.size == b.size && a.waveform && b.waveform &&
         a.waveform->name == b.waveform->name;
}

void Cache::markLoaded(const std::shared_ptr<Pointer>& p) {
  if (!p) return;
  for (const auto& e : pointers_) {
    if (sameAllocation(*e, *p)) {
      e->state = State::Loaded;
      return;
    }
  }
}

bool Cache::contains(const std::shared_ptr<Pointer>& p) const {
  if (!p) return false;
  for (const auto& e : pointers_) {
    if (sameAllocation(*e, *p)) return true;
  }
  return false;
}

}  // namespace orvane::sequencer
