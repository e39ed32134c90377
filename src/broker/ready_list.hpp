#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers

namespace orvane::broker {

// Hands registered entries to consumers in turn, as `ProducerConsumerMap` does, without a
// string or a map node per hand-out: an entry is registered once under its key and then named
// by a small id. An entry made ready while a consumer waits goes to the oldest waiting
// consumer; otherwise it is pending, and consumers take pending entries in round robin over the
// keys' byte order, going on after the entry handed out last.
//
// What a caller must know: a key is a view of text the entry owns, which must not change or
// move while the list lives. A consumer gets a `Ticket`; one dropped unused (its consumer was
// cancelled after the hand-out) makes its entry pending again, so no entry is stranded.
// Tickets must not outlive the list. Everything runs on one event loop's thread.
template <class V>
class ReadyList {
 public:
  using Id = std::uint32_t;

  class Ticket {
   public:
    Ticket(ReadyList& list, Id id) : list_(&list), id_(id) {}
    Ticket(Ticket&& other) noexcept : list_(std::exchange(other.list_, nullptr)), id_(other.id_) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (list_ != nullptr) list_->push(id_);
    }

    Id id() const noexcept { return id_; }
    // The consumer has the entry: dropping the ticket no longer makes it pending.
    void take() noexcept { list_ = nullptr; }

   private:
    ReadyList* list_;
    Id id_;
  };

  // Registers `value` under `key` (a key not registered before) and returns its id.
  Id add(std::string_view key, V value) {
    const Id id = static_cast<Id>(entries_.size());
    const auto at = std::lower_bound(order_.begin(), order_.end(), key,
                                     [this](Id other, std::string_view k) { return entries_[other].key < k; });
    const std::size_t rank = static_cast<std::size_t>(at - order_.begin());
    entries_.push_back({key, value, rank, false});
    order_.insert(at, id);
    bits_.resize((order_.size() + 63) / 64, 0);
    // Entries after the new one move up a rank: their ranks and pending bits follow.
    if (rank + 1 < order_.size()) {
      for (std::size_t r = rank + 1; r < order_.size(); ++r) entries_[order_[r]].rank = r;
      std::fill(bits_.begin(), bits_.end(), 0);
      for (const Entry& entry : entries_) {
        if (entry.pending) setBit(entry.rank);
      }
    }
    return id;
  }

  // The value registered under `id`.
  V value(Id id) const noexcept { return entries_[id].value; }

  // Gives the entry to the oldest waiting consumer, or makes it pending (once).
  void push(Id id) {
    while (!waiters_.empty()) {
      auto waiter = kj::mv(waiters_.front());
      waiters_.pop_front();
      if (!waiter->isWaiting()) continue;  // cancelled while waiting
      waiter->fulfill(Ticket(*this, id));
      return;
    }
    Entry& entry = entries_[id];
    if (entry.pending) return;
    entry.pending = true;
    setBit(entry.rank);
    ++pendingCount_;
  }

  // The next pending entry after the one handed out last (wrapping around), if any is pending.
  std::optional<Ticket> tryPop() {
    if (pendingCount_ == 0) return std::nullopt;
    const std::size_t start = cursor_ ? entries_[*cursor_].rank + 1 : 0;
    std::size_t rank = nextBit(start);
    if (rank == kNone) rank = nextBit(0);
    const Id id = order_[rank];
    Entry& entry = entries_[id];
    entry.pending = false;
    clearBit(rank);
    --pendingCount_;
    cursor_ = id;
    return Ticket(*this, id);
  }

  // The next pending entry, or the next one pushed.
  kj::Promise<Ticket> pop() {
    if (auto ticket = tryPop()) return kj::mv(*ticket);
    auto waiter = kj::newPromiseAndFulfiller<Ticket>();
    waiters_.push_back(kj::mv(waiter.fulfiller));
    return kj::mv(waiter.promise);
  }

  // `pop` until the predicate holds for the value handed out; the others are dropped from
  // pending as they come (they are not made pending again).
  template <class Predicate>
  kj::Promise<Ticket> popUntil(Predicate predicate) {
    while (auto ticket = tryPop()) {
      if (predicate(value(ticket->id()))) return kj::mv(*ticket);
      ticket->take();
    }
    return pop().then([this, predicate](Ticket&& ticket) mutable -> kj::Promise<Ticket> {
      if (predicate(value(ticket.id()))) return kj::mv(ticket);
      ticket.take();
      return popUntil(predicate);
    });
  }

  bool isPending(Id id) const noexcept { return entries_[id].pending; }

  // True while a consumer waits that has not been cancelled.
  bool hasWaiters() noexcept {
    return std::any_of(waiters_.begin(), waiters_.end(), [](auto& w) { return w->isWaiting(); });
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};

  struct Entry {
    std::string_view key;
    V value;
    std::size_t rank;  // position in byte order of the keys
    bool pending;
  };

  void setBit(std::size_t rank) { bits_[rank / 64] |= std::uint64_t{1} << (rank % 64); }
  void clearBit(std::size_t rank) { bits_[rank / 64] &= ~(std::uint64_t{1} << (rank % 64)); }

  // The first pending rank at or after `from`, or kNone.
  std::size_t nextBit(std::size_t from) const {
    std::size_t word = from / 64;
    if (word >= bits_.size()) return kNone;
    std::uint64_t bits = bits_[word] & (~std::uint64_t{0} << (from % 64));
    while (bits == 0) {
      if (++word == bits_.size()) return kNone;
      bits = bits_[word];
    }
    return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }

  std::vector<Entry> entries_;     // by id
  std::vector<Id> order_;          // ids in byte order of their keys
  std::vector<std::uint64_t> bits_;  // pending flags by rank
  std::size_t pendingCount_ = 0;
  std::optional<Id> cursor_;  // the entry handed out last
  std::deque<kj::Own<kj::PromiseFulfiller<Ticket>>> waiters_;
};

}  // namespace orvane::broker
