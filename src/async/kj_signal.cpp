#include "async/kj_signal.hpp"

#include <kj/debug.h>
#include <kj/list.h>

namespace orvane::kj_asio {

// The adapter of one waiting promise: links itself at the tail of its signal's list and unlinks
// itself when the promise is dropped first.
class KjSignal::Node {
 public:
  Node(kj::PromiseFulfiller<void>& fulfiller, Waiters& waiters);
  ~Node() noexcept(false);

  kj::PromiseFulfiller<void>& fulfiller;
  kj::ListLink<Node> link;
  Waiters* waiters;
};

struct KjSignal::Waiters {
  kj::List<Node, &Node::link> list;
};

KjSignal::Node::Node(kj::PromiseFulfiller<void>& fulfiller, Waiters& waiters)
    : fulfiller(fulfiller), waiters(&waiters) {
  waiters.list.add(*this);
}

KjSignal::Node::~Node() noexcept(false) {
  if (link.isLinked()) waiters->list.remove(*this);
}

KjSignal::KjSignal() : waiters_(std::make_unique<Waiters>()) {}

KjSignal::KjSignal(KjSignal&&) noexcept = default;

KjSignal& KjSignal::operator=(KjSignal&& other) noexcept {
  if (this == &other) return *this;
  KjSignal dropped(std::move(*this));
  waiters_ = std::move(other.waiters_);
  return *this;
}

KjSignal::~KjSignal() {
  if (!waiters_) return;
  while (!waiters_->list.empty()) {
    Node& node = waiters_->list.front();
    waiters_->list.remove(node);
    node.fulfiller.reject(KJ_EXCEPTION(FAILED, "Awaited value will not be produced."));
  }
}

kj::Promise<void> KjSignal::wait() { return kj::newAdaptedPromise<void, Node>(*waiters_); }

void KjSignal::fire() {
  if (!waiters_) return;
  while (!waiters_->list.empty()) {
    Node& node = waiters_->list.front();
    waiters_->list.remove(node);
    node.fulfiller.fulfill();
  }
}

}  // namespace orvane::kj_asio
