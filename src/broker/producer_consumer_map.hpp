#pragma once

#include <list>
#include <map>
#include <string>
#include <utility>

#include "async/kj_async.hpp"  // first of the kj headers

namespace orvane::broker {

// Hands keyed values to consumers in turn: a value pushed while a consumer waits goes to the
// oldest waiting consumer; otherwise its key is pending, and consumers take pending keys in
// round robin over the keys' byte order, going on after the key handed out last.
//
// What a caller must know: a consumer gets a `Ticket`; one dropped unused (its consumer was
// cancelled after the hand-out) puts its key back to pending, so no key is stranded. Tickets
// must not outlive the map. Everything runs on one event loop's thread.
template <class V>
class ProducerConsumerMap {
 public:
  class Ticket {
   public:
    Ticket(ProducerConsumerMap& map, std::string key, V value) : map_(&map), key_(std::move(key)), value_(value) {}
    Ticket(Ticket&& other) noexcept
        : map_(std::exchange(other.map_, nullptr)), key_(std::move(other.key_)), value_(other.value_) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (map_ != nullptr) map_->push(key_, value_);
    }

    const std::string& key() const noexcept { return key_; }
    V value() const noexcept { return value_; }
    // The consumer has the value: dropping the ticket no longer puts the key back.
    void take() noexcept { map_ = nullptr; }

   private:
    ProducerConsumerMap* map_;
    std::string key_;
    V value_;
  };

  // Gives the value to the oldest waiting consumer, or makes the key pending (once).
  void push(const std::string& key, V value) {
    while (!waiters_.empty()) {
      auto waiter = kj::mv(waiters_.front());
      waiters_.pop_front();
      if (!waiter->isWaiting()) continue;  // cancelled while waiting
      waiter->fulfill(Ticket(*this, key, value));
      return;
    }
    pending_.try_emplace(key, value);
  }

  // The next pending key after the cursor (wrapping around), or the next value pushed.
  kj::Promise<Ticket> pop() {
    if (pending_.empty()) {
      auto waiter = kj::newPromiseAndFulfiller<Ticket>();
      waiters_.push_back(kj::mv(waiter.fulfiller));
      return kj::mv(waiter.promise);
    }
    auto next = pending_.upper_bound(cursor_);
    if (next == pending_.end()) next = pending_.begin();
    cursor_ = next->first;
    Ticket ticket(*this, next->first, next->second);
    pending_.erase(next);
    return kj::mv(ticket);
  }

  // `pop` until the predicate holds for the value handed out; the others are dropped from
  // pending as they come (they are not put back).
  template <class Predicate>
  kj::Promise<Ticket> popUntil(Predicate predicate) {
    return pop().then([this, predicate](Ticket&& ticket) mutable -> kj::Promise<Ticket> {
      if (predicate(ticket.value())) return kj::mv(ticket);
      ticket.take();
      return popUntil(predicate);
    });
  }

  bool isPending(const std::string& key) const { return pending_.contains(key); }

 private:
  std::map<std::string, V, std::less<>> pending_;
  std::string cursor_;
  std::list<kj::Own<kj::PromiseFulfiller<Ticket>>> waiters_;
};

}  // namespace orvane::broker
