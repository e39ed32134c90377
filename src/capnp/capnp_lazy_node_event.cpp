#include "capnp/capnp_lazy_node_event.hpp"

#include "capnp/api_deserialization.hpp"

namespace orvane {

CapnProtoLazyNodeEvent::CapnProtoLazyNodeEvent(SharedGetValuesRpcResponse reply, std::uint64_t index)
    : reply_(std::move(reply)), index_(index) {}

void CapnProtoLazyNodeEvent::fill(VQEvent& event) {
  if (!view_) {
    const auto entry = (*reply_)->getResult()[static_cast<unsigned>(index_)];
    doVisit(entry, [this](auto alternative) {
      if constexpr (std::is_same_v<decltype(alternative), orvane_capnp::Error::Reader>) {
        rethrowServerError(alternative);
      } else {
        view_.emplace(alternative);
      }
    });
  }
  fillEventFromValue(*view_, event);
}

bool CapnProtoLazyNodeEvent::hasMore() const { return !view_ || !view_->isFullyConsumed(); }

std::vector<std::unique_ptr<LazyNodeEvent>> lazilyConvertResponse(GetValuesRpcResponse&& reply,
                                                                  kj_asio::GarbageCollector& collector) {
  if (!reply.hasResult()) throwEmptyResponse();
  const unsigned count = reply.getResult().size();
  auto shared = std::make_shared<const kj_asio::CrossThreadUniquePtr<GetValuesRpcResponse>>(
      collector.takeIntoCustody(std::make_unique<GetValuesRpcResponse>(kj::mv(reply))));
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(count);
  for (unsigned i = 0; i < count; ++i) events.push_back(std::make_unique<CapnProtoLazyNodeEvent>(shared, i));
  return events;
}

}  // namespace orvane
