#include "capnp/basic_async_capnp_connection.hpp"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "capnp/api_deserialization.hpp"
#include "capnp/basic_async_capnp_connection_state.hpp"
#include "capnp/subscription_server.hpp"

namespace orvane {
namespace {

// Paths travel as text up to their first NUL.
capnp::Text::Reader asText(const std::string& path) { return capnp::Text::Reader(path.c_str()); }

// `getNodes` and `getNodesRaw` always ask for the listing bits 2 and 4.
constexpr std::uint32_t kGetNodesFlags = 6;

}  // namespace

using detail::judged;

BasicAsyncCapnpConnection::BasicAsyncCapnpConnection(orvane_capnp::Session::Client session)
    : state_(std::make_shared<State>(kj::mv(session))) {
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  std::copy(id.begin(), id.end(), state_->clientId.begin());
}

BasicAsyncCapnpConnection::~BasicAsyncCapnpConnection() = default;

const std::array<std::uint8_t, 16>& BasicAsyncCapnpConnection::clientId() const noexcept { return state_->clientId; }

Hopefully<std::vector<std::string>> BasicAsyncCapnpConnection::listNodes(const std::string& path,
                                                                         std::uint32_t flags) {
  auto request = state_->session.listNodesRequest();
  request.setPathExpression(asText(path));
  request.setFlags(flags);
  request.setClient(state_->clientData());
  return judged<std::vector<std::string>>(
      kj::Promise<capnp::Response<orvane_capnp::Session::ListNodesResults>>(request.send()),
      [](const auto& reply) { return parseResponse(reply); });
}

Hopefully<JsonString> BasicAsyncCapnpConnection::listNodesJson(const std::string& path, std::uint32_t flags) {
  auto request = state_->session.listNodesJsonRequest();
  request.setPathExpression(asText(path));
  request.setFlags(flags);
  request.setClient(state_->clientData());
  return judged<JsonString>(kj::Promise<capnp::Response<orvane_capnp::Session::ListNodesJsonResults>>(request.send()),
                            [](const auto& reply) { return parseResponse(reply); });
}

Hopefully<GetValuesRpcResponse> BasicAsyncCapnpConnection::get(const std::string& path) {
  auto request = state_->session.getValuesRequest();
  request.initPaths(1).set(0, asText(path));
  return kj::Promise<GetValuesRpcResponse>(request.send())
      .then([](GetValuesRpcResponse&& reply) { return ExceptionOr<GetValuesRpcResponse>(kj::mv(reply)); },
            [](kj::Exception&& e) { return detail::connectionFailure<GetValuesRpcResponse>(e); });
}

Hopefully<GetValuesRpcResponse> BasicAsyncCapnpConnection::getNodesRaw(const std::string& path, std::uint32_t flags) {
  auto request = state_->session.listNodesRequest();
  request.setPathExpression(asText(path));
  request.setFlags(flags | kGetNodesFlags);
  request.setClient(state_->clientData());
  return request.send()
      .then([state = state_](capnp::Response<orvane_capnp::Session::ListNodesResults>&& listed) {
        auto fetch = state->session.getValuesRequest();
        const auto paths = listed.getPaths();
        auto wanted = fetch.initPaths(paths.size());
        for (unsigned i = 0; i < paths.size(); ++i) wanted.set(i, paths[i]);
        return kj::Promise<GetValuesRpcResponse>(fetch.send());
      })
      .then([](GetValuesRpcResponse&& reply) { return ExceptionOr<GetValuesRpcResponse>(kj::mv(reply)); },
            [](kj::Exception&& e) { return detail::connectionFailure<GetValuesRpcResponse>(e); });
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BasicAsyncCapnpConnection::getNodes(const std::string& path,
                                                                                          std::uint32_t flags) {
  return getNodesRaw(path, flags).then(kj_asio::ifOk([state = state_](GetValuesRpcResponse&& reply) {
    return lazilyConvertResponse(kj::mv(reply), state->collector);
  }));
}

Hopefully<bool> BasicAsyncCapnpConnection::hasTransactionSupport() { return ExceptionOr<bool>(true); }

Hopefully<SubscriptionLifetime> BasicAsyncCapnpConnection::subscribe(const std::string& path,
                                                                     AnnotatedValueSink& sink) {
  auto end = kj::newPromiseAndFulfiller<void>();
  auto request = state_->session.subscribeRequest();
  auto subscription = request.initSubscription();
  subscription.setPath(asText(path));
  subscription.setStreamingHandle(kj::heap<SubscriptionServer>(path, sink, kj::mv(end.promise)));
  subscription.setSubscriberId(state_->clientData());
  return judged<void>(kj::Promise<capnp::Response<orvane_capnp::Session::SubscribeResults>>(request.send()),
                      [](const auto& reply) { parseResponse(reply); })
      .then([end = kj::mv(end.fulfiller)](ExceptionOr<void>&& outcome) mutable -> ExceptionOr<SubscriptionLifetime> {
        // A refused subscription ends its server at once, as a dropped lifetime would.
        SubscriptionLifetime lifetime(kj::mv(end));
        if (!outcome.hasValue()) return outcome.failureAs<SubscriptionLifetime>();
        return ExceptionOr<SubscriptionLifetime>(std::move(lifetime));
      });
}

Hopefully<void> BasicAsyncCapnpConnection::unsubscribe(const std::vector<std::string>& paths) {
  auto request = state_->session.unsubscribeRequest();
  request.setSubscriberId(state_->clientData());
  auto list = request.initPaths(static_cast<unsigned>(paths.size()));
  for (unsigned i = 0; i < paths.size(); ++i) list.set(i, asText(paths[i]));
  return request.send().then([](auto&&) { return ExceptionOr<void>(); },
                             [](kj::Exception&& e) { return detail::connectionFailure<void>(e); });
}

Hopefully<void> BasicAsyncCapnpConnection::disconnectDevice() {
  return state_->session.disconnectDeviceRequest().send().then(
      [](auto&&) { return ExceptionOr<void>(); },
      [](kj::Exception&& e) {
        // The kernel may well drop the link while it lets the device go.
        if (e.getType() == kj::Exception::Type::DISCONNECTED) return ExceptionOr<void>();
        return detail::connectionFailure<void>(e);
      });
}

}  // namespace orvane
