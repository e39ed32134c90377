#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/debug.h>

namespace orvane::broker {

// Hands registered entries to consumers in turn, as `ProducerConsumerMap` does, without a
// string per hand-out and, once warm, without a fresh map node: an entry is registered once
// under its key and then named by a small id. An entry made ready while a consumer waits goes
// to the oldest waiting consumer; otherwise it is pending, and consumers take pending entries
// in round robin over the keys' byte order, going on after the entry handed out last (a
// logarithmic search in the number of pending entries).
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

  ReadyList() = default;
  ReadyList(const ReadyList&) = delete;
  ReadyList& operator=(const ReadyList&) = delete;
  // Consumers still waiting fail.
  ~ReadyList() {
    for (Waiter* waiter : waiters_) waiter->abandon();
  }

  // Registers `value` under `key` (a key not registered before) and returns its id.
  Id add(std::string_view key, V value) {
    entries_.push_back({key, value, false});
    return static_cast<Id>(entries_.size() - 1);
  }

  // The value registered under `id`.
  V value(Id id) const noexcept { return entries_[id].value; }

  // Gives the entry to the oldest waiting consumer, or makes it pending (once).
  void push(Id id) {
    if (!waiters_.empty()) {
      Waiter* waiter = waiters_.front();
      waiters_.pop_front();
      waiter->handOut(Ticket(*this, id));
      return;
    }
    Entry& entry = entries_[id];
    if (entry.pending) return;
    pending_.insert(id);
    entry.pending = true;
  }

  // The next pending entry after the one handed out last (wrapping around), if any is pending.
  std::optional<Ticket> tryPop() {
    if (pending_.empty()) return std::nullopt;
    auto next = cursor_ ? pending_.upper_bound(*cursor_) : pending_.begin();
    if (next == pending_.end()) next = pending_.begin();
    const Id id = *next;
    pending_.erase(next);
    entries_[id].pending = false;
    cursor_ = id;
    return Ticket(*this, id);
  }

  // The next pending entry, or the next one pushed.
  kj::Promise<Ticket> pop() {
    if (auto ticket = tryPop()) return kj::mv(*ticket);
    return kj::newAdaptedPromise<Ticket, Waiter>(*this);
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
  bool hasWaiters() const noexcept {
    return !waiters_.empty();
  }

 private:
  struct Entry {
    std::string_view key;
    V value;
    bool pending;
  };

  // A consumer waiting for an entry: the promise's own adapter, so that waiting costs one
  // promise node. It leaves the list when it is handed an entry or cancelled.
  class Waiter {
   public:
    Waiter(kj::PromiseFulfiller<Ticket>& fulfiller, ReadyList& list) : fulfiller_(fulfiller), list_(&list) {
      list.waiters_.push_back(this);
    }
    ~Waiter() {
      if (list_ == nullptr) return;
      auto& waiters = list_->waiters_;
      const auto at = std::find(waiters.begin(), waiters.end(), this);
      if (at != waiters.end()) waiters.erase(at);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void handOut(Ticket&& ticket) { fulfiller_.fulfill(kj::mv(ticket)); }

    void abandon() {
      list_ = nullptr;
      fulfiller_.reject(KJ_EXCEPTION(DISCONNECTED, "The ready list was destroyed."));
    }

   private:
    kj::PromiseFulfiller<Ticket>& fulfiller_;
    ReadyList* list_;
  };

  // Orders ids by the byte order of their keys.
  struct ByKey {
    const ReadyList* list;
    bool operator()(Id a, Id b) const noexcept { return list->entries_[a].key < list->entries_[b].key; }
  };

  std::vector<Entry> entries_;  // by id
  // The nodes of the pending set come back to this pool when an entry is handed out, so that
  // making an entry pending again allocates nothing.
  std::pmr::unsynchronized_pool_resource nodes_;
  std::pmr::set<Id, ByKey> pending_{ByKey{this}, &nodes_};
  std::optional<Id> cursor_;  // the entry handed out last
  std::deque<Waiter*> waiters_;  // oldest first; a cancelled consumer leaves at once
};

}  // namespace orvane::broker
