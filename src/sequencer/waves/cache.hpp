#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::sequencer {

class Waveform;

// One allocation of the waveform cache model. Shared by the cache's list, the load node that
// owns it and every copy of the cache made by Cache::clone, so a state change is seen by all.
class CacheAllocation {
 public:
  enum class State : std::int32_t {
    // Holds valid data, not playing.
    Loaded = 0,
    // Being played; becomes Free when the next play starts.
    PlayingRelease = 1,
    // Being played; becomes Loaded when the next play starts.
    PlayingKeep = 2,
    // Space may be reused.
    Free = 3,
  };

  // Byte address in the cache.
  std::uint32_t position = 0;
  // Bytes reserved.
  std::uint32_t size = 0;
  // Half-buffer toggle mask of a streamed allocation (0 otherwise): XOR with its inverse moves
  // an address between the two halves.
  std::uint32_t mask = 0;
  // Half-buffer fills needed to stream the whole waveform; 1 when it holds the whole waveform.
  std::uint32_t segments = 1;
  std::shared_ptr<Waveform> waveform;
  State state = State::Free;
};

// The compile-time model of the sequencer's waveform cache: a byte range with a list of
// allocations sorted by position, where loads are placed, which copies are still valid, and when
// an allocation may be overwritten. It performs no memory access; its results are addresses,
// sizes and streaming parameters for the code generation. What a caller must know: with
// `direct` set the model keeps nothing and places everything at 0; a placement that finds no
// room throws CacheException "cache memory full".
class Cache {
 public:
  using Pointer = CacheAllocation;
  using State = CacheAllocation::State;

  Cache(std::uint32_t size, std::uint32_t granularity, bool direct);

  // A cache with the same settings whose list holds the same allocation records.
  std::shared_ptr<Cache> clone() const;
  // A new allocation of `size` at the chosen position (append behind the last entry, or the
  // smallest fitting gap between live entries); not yet in the list unless the list was empty.
  std::shared_ptr<Pointer> getBestPosition(std::uint32_t size, bool gapSearch);
  // An allocation of `waveform` of `size` rounded up to the granularity (twice it when
  // streaming), Loaded, in the list.
  std::shared_ptr<Pointer> place(const std::shared_ptr<Waveform>& waveform, std::uint32_t size, bool streaming);
  // Puts `p` into the list, removing every entry it overlaps.
  void insert(const std::shared_ptr<Pointer>& p);
  // The planner's entry point: the whole waveform when it fits the free share of one of
  // `divisor` alternatives (or with `direct`), else streamed through two half-buffers.
  std::shared_ptr<Pointer> allocate(const std::shared_ptr<Waveform>& waveform, std::uint32_t size,
                                    std::uint32_t divisor, bool direct);
  // The previous playing allocation leaves its playing state; `p` (if still listed) starts
  // playing, to be released (mode 3) or kept. Throws for an empty pointer.
  void play(const std::shared_ptr<Pointer>& p, std::int32_t releaseMode);
  // The listed entry equal to `p` (position, size, waveform name) becomes Loaded.
  void markLoaded(const std::shared_ptr<Pointer>& p);
  // Whether an entry equal to `p` is still listed.
  bool contains(const std::shared_ptr<Pointer>& p) const;

  const std::vector<std::shared_ptr<Pointer>>& pointers() const { return pointers_; }
  std::uint32_t size() const { return size_; }

 private:
  bool sameAllocation(const Pointer& a, const Pointer& b) const;

  std::uint32_t size_;
  std::uint32_t granularity_;
  bool direct_;
  std::vector<std::shared_ptr<Pointer>> pointers_;
};

}  // namespace orvane::sequencer
