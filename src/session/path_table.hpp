#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::detail {

// Per-path state of a session's polls, found by the node path: one lookup for every polled
// event among the thousands of paths a session may subscribe to. The index is one array of
// (hash tag, position) pairs with open addressing, so a lookup reads one index slot, then the
// entry and its key, and no other entry on the way (a node-based hash map reads the entry
// before each bucket as well, and divides by its prime bucket count on every step). Erasing
// costs about as much as a lookup, so that forgetting n paths takes time linear in n: the
// index moves the later slots of the erased slot's run back into the gap, and the last entry
// of the list takes the erased one's place. What a caller must know: an entry keeps its
// address until it is erased or the table cleared. Not for concurrent use.
template <class Value>
class PathTable {
 public:
  struct Entry {
    std::string path;
    std::size_t hash;
    Value value;
  };

  // The entry of `path`, or null.
  Entry* find(std::string_view path) {
    const std::size_t slot = slotOf(path, hashOf(path));
    return slot == kNoSlot ? nullptr : entries_[slots_[slot].position - 1].get();
  }

  // The entry of `path`, added with a default value when missing.
  Entry& findOrAdd(std::string_view path) {
    if (Entry* entry = find(path)) return *entry;
    // At most half of the slots in use keeps the runs of the open addressing short.
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const std::size_t hash = hashOf(path);
    entries_.push_back(std::make_unique<Entry>(Entry{std::string(path), hash, Value{}}));
    place(hash, entries_.size());
    return *entries_.back();
  }

  // Removes the entry of `path`, if any. The other entries keep their addresses.
  void erase(std::string_view path) {
    const std::size_t slot = slotOf(path, hashOf(path));
    if (slot == kNoSlot) return;
    const std::uint32_t position = slots_[slot].position;
    closeGap(slot);
    const auto last = static_cast<std::uint32_t>(entries_.size());
    if (position != last) {
      slots_[slotHolding(entries_.back()->hash, last)].position = position;
      entries_[position - 1] = std::move(entries_.back());
    }
    entries_.pop_back();
  }

  void clear() {
    entries_.clear();
    slots_.clear();
  }

  std::size_t size() const { return entries_.size(); }

  // Calls `visit` with every entry, in no particular order.
  template <class Visit>
  void forEach(Visit&& visit) {
    for (auto& entry : entries_) visit(*entry);
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;       // upper bits of the hash, to pass over most other entries unread
    std::uint32_t position = 0;  // index into entries_ plus one; 0: free
  };

  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  static std::size_t hashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }
  static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }
  std::size_t mask() const { return slots_.size() - 1; }

  // The slot of `path`, whose hash is `hash`, or kNoSlot.
  std::size_t slotOf(std::string_view path, std::size_t hash) const {
    if (slots_.empty()) return kNoSlot;
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot slot = slots_[i];
      if (slot.position == 0) return kNoSlot;
      const Entry& entry = *entries_[slot.position - 1];
      if (slot.tag == tagOf(hash) && entry.hash == hash && entry.path == path) return i;
    }
  }

  // The slot that refers to the entry at `position`, whose hash is `hash`; it must be there.
  std::size_t slotHolding(std::size_t hash, std::uint32_t position) const {
    std::size_t i = hash & mask();
    while (slots_[i].position != position) i = (i + 1) & mask();
    return i;
  }

  // Frees slot `hole` so that every other entry stays reachable from its home slot: each later
  // slot of the run whose home lies at or before the hole (cyclically) moves back into it,
  // leaving a new hole behind, until the run ends.
  void closeGap(std::size_t hole) {
    for (std::size_t i = (hole + 1) & mask(); slots_[i].position != 0; i = (i + 1) & mask()) {
      const std::size_t home = entries_[slots_[i].position - 1]->hash & mask();
      if (((i - home) & mask()) < ((i - hole) & mask())) continue;  // its home lies after the hole
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = Slot{};
  }

  void place(std::size_t hash, std::size_t position) {
    std::size_t i = hash & mask();
    while (slots_[i].position != 0) i = (i + 1) & mask();
    slots_[i] = Slot{tagOf(hash), static_cast<std::uint32_t>(position)};
  }

  void grow() { reindex(slots_.empty() ? 16 : 2 * slots_.size()); }

  void reindex(std::size_t slotCount) {
    slots_.assign(slotCount, Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i) place(entries_[i]->hash, i + 1);
  }

  std::vector<Slot> slots_;  // a power of two in size, or empty
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace orvane::detail
