#pragma once

// What the session calls of one connection share with the promises they returned.

#include <array>
#include <string>

#include <kj/vector.h>

#include "async/task_sets.hpp"
#include "capnp/basic_async_capnp_connection.hpp"

namespace orvane {

struct BasicAsyncCapnpConnection::State {
  explicit State(orvane_capnp::Session::Client client) : session(kj::mv(client)) {}

  std::array<std::uint8_t, 16> clientId{};
  orvane_capnp::Session::Client session;
  // Set commands of modes normal, sync and async, in the order sent.
  kj::Vector<kj::Promise<detail::SetOutcome>> pendingSets;
  // Transactional set commands (and not-found outcomes), in the order issued.
  kj::Vector<kj::Promise<detail::SetOutcome>> pendingTransactionSets;
  kj_asio::GarbageCollector collector;

  capnp::Data::Reader clientData() const { return capnp::Data::Reader(clientId.data(), clientId.size()); }
};

namespace detail {

// A failed RPC as the caller sees it.
template <class T>
ExceptionOr<T> connectionFailure(const kj::Exception& e) {
  return ExceptionOr<T>(ApiConnectionException(kj_asio::kjDescription(e)));
}

// The reply decoded by `decode`: its VQExceptions are the outcome's, and any failure of the
// call (or another exception of the decoding) becomes `ApiConnectionException`.
template <class T, class Reply, class Decode>
Hopefully<T> judged(kj::Promise<Reply>&& reply, Decode decode) {
  return reply
      .then([decode = kj::mv(decode)](Reply&& r) mutable -> ExceptionOr<T> {
        try {
          if constexpr (std::is_void_v<T>) {
            decode(r);
            return ExceptionOr<void>();
          } else {
            return ExceptionOr<T>(decode(r));
          }
        } catch (const VQException&) {
          return ExceptionOr<T>::captureCurrent();
        }
      })
      .catch_([](kj::Exception&& e) { return connectionFailure<T>(e); });
}

// The set commands' side of the connection (sets, transactions, sync).
kj::Promise<ExceptionOr<void>> sendSetCommands(BasicAsyncCapnpConnection::State& state, const std::string& path,
                                               SetValueMode mode, capnp::List<capnp::Text>::Reader nodes,
                                               const std::function<void(orvane_capnp::Value::Builder)>& encode);

}  // namespace detail
}  // namespace orvane
