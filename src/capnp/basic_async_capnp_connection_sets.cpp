// Set commands, transactions and sync of the session calls.

// GCC's optimiser takes the exception pointer inside kj's holder of a set outcome for possibly
// uninitialised, a false -Wmaybe-uninitialized in inlined library code; silenced for this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <span>
#include <string_view>

#include <boost/algorithm/string/join.hpp>

#include "capnp/api_deserialization.hpp"
#include "capnp/basic_async_capnp_connection.hpp"
#include "capnp/basic_async_capnp_connection_state.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

using detail::SetOutcome;
using Encoder = std::function<void(orvane_capnp::Value::Builder)>;

// Listing bits 2, 4 and 8: the nodes a set may write.
constexpr std::uint32_t kSetListingFlags = 14;

// The failure status a kernel gives several failed commands of one transaction.
constexpr std::int32_t kTransactionFailedCode = 0x8000;

bool isKnownMode(SetValueMode mode) {
  switch (mode) {
    case SetValueMode::set:
    case SetValueMode::sync:
    case SetValueMode::async:
    case SetValueMode::transaction:
      return true;
  }
  return false;
}

bool waits(SetValueMode mode) { return mode == SetValueMode::set || mode == SetValueMode::sync; }

kj::Vector<kj::Promise<SetOutcome>> take(kj::Vector<kj::Promise<SetOutcome>>& list) {
  return std::exchange(list, kj::Vector<kj::Promise<SetOutcome>>());
}

// Logs every failed command with its reason; the result is the first failure among the last
// `own` outcomes (the calling set's own commands), success when they all succeeded.
ExceptionOr<void> examineSetCommandsOutcome(const kj::Array<SetOutcome>& outcomes, std::size_t own) {
  ExceptionOr<void> result;
  const std::size_t ownFrom = outcomes.size() - std::min(own, outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const SetOutcome& o = outcomes[i];
    if (o.outcome.hasValue()) continue;
    ORVANE_LOG(error) << "Setting of path '" << o.path << "' failed: " << describeException(o.outcome.exception());
    if (i >= ownFrom && result.hasValue()) result = o.outcome;
  }
  return result;
}

// One failure as it is; several as one: the paths that matched nothing as `ApiNotFoundException`
// (the other failures logged), else `ApiServerException` 0x8000 listing each failure.
ExceptionOr<void> examineTransactionOutcome(const kj::Array<SetOutcome>& outcomes) {
  std::vector<const SetOutcome*> failed;
  for (const SetOutcome& o : outcomes) {
    if (!o.outcome.hasValue()) failed.push_back(&o);
  }
  if (failed.empty()) return ExceptionOr<void>();
  if (failed.size() == 1) return failed.front()->outcome;

  std::string text = "Transaction failed for several paths: ";
  std::vector<std::string> missing;
  bool otherFailures = false;
  for (const SetOutcome* o : failed) {
    try {
      std::rethrow_exception(o->outcome.exception());
    } catch (const ApiNotFoundException&) {
      missing.push_back(o->path);
    } catch (...) {
      text += "\n" + describeException(std::current_exception());
      otherFailures = true;
    }
  }
  if (missing.empty()) {
    ORVANE_LOG(error) << text;
    return ExceptionOr<void>(ApiServerException(kTransactionFailedCode, text));
  }
  // The caller hears of the missing paths; the other failures would be lost without this line.
  if (otherFailures) ORVANE_LOG(error) << text;
  return ExceptionOr<void>(ApiNotFoundException(boost::algorithm::join(missing, ", ")));
}

kj::Promise<kj::Array<SetOutcome>> outcomesOf(kj::Vector<kj::Promise<SetOutcome>>&& commands) {
  return kj::joinPromises(commands.releaseAsArray());
}

void sendSetValue(BasicAsyncCapnpConnection::State& state, capnp::Text::Reader node, SetValueMode mode,
                  const Encoder& encode) {
  auto request = state.session.setValueRequest();
  request.setPath(node);
  // The kernel always gets a sync set: waiting is decided here, by the mode.
  request.setMode(orvane_capnp::Mode::SYNC);
  encode(request.initValue());
  kj::Promise<SetOutcome> outcome =
      detail::judged<void>(kj::Promise<capnp::Response<orvane_capnp::Session::SetValueResults>>(request.send()),
                           [](const auto& reply) { parseResponse(reply); })
          .then([path = std::string(node.cStr())](ExceptionOr<void>&& o) { return SetOutcome{path, std::move(o)}; });
  (mode == SetValueMode::transaction ? state.pendingTransactionSets : state.pendingSets).add(kj::mv(outcome));
}

kj::Promise<ExceptionOr<void>> pathNotFound(BasicAsyncCapnpConnection::State& state, const std::string& path,
                                            SetValueMode mode) {
  ORVANE_LOG(error) << "Path '" << path << "' not found.";
  ExceptionOr<void> notFound(ApiNotFoundException{path});
  if (waits(mode)) return notFound;
  if (mode == SetValueMode::transaction) {
    state.pendingTransactionSets.add(kj::Promise<SetOutcome>(SetOutcome{path, notFound}));
  }
  return ExceptionOr<void>();
}

kj::Promise<ExceptionOr<void>> setResults(BasicAsyncCapnpConnection::State& state, SetValueMode mode,
                                          std::size_t own) {
  if (!waits(mode)) return ExceptionOr<void>();
  return outcomesOf(take(state.pendingSets)).then([own](kj::Array<SetOutcome>&& outcomes) {
    return examineSetCommandsOutcome(outcomes, own);
  });
}

}  // namespace

Hopefully<void> BasicAsyncCapnpConnection::setMatching(const std::string& path, SetValueMode mode, Encoder encode) {
  if (!isKnownMode(mode)) return ExceptionOr<void>(VQException("Unknown SetValueMode"));
  auto request = state_->session.listNodesRequest();
  request.setPathExpression(capnp::Text::Reader(path.c_str()));
  request.setFlags(kSetListingFlags);
  request.setClient(state_->clientData());
  return request.send().then(
      [state = state_, path, mode, encode = std::move(encode)](
          capnp::Response<orvane_capnp::Session::ListNodesResults>&& listed) -> kj::Promise<ExceptionOr<void>> {
        const auto nodes = listed.getPaths();
        if (nodes.size() == 0) return pathNotFound(*state, path, mode);
        for (capnp::Text::Reader node : nodes) sendSetValue(*state, node, mode, encode);
        return setResults(*state, mode, nodes.size());
      },
      [](kj::Exception&& e) -> kj::Promise<ExceptionOr<void>> { return detail::connectionFailure<void>(e); });
}

Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, const std::string& value, SetValueMode mode) {
  return setMatching(path, mode, [value](orvane_capnp::Value::Builder b) { encodeValue(b, std::string_view(value)); });
}

Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, std::int64_t value, SetValueMode mode) {
  return setMatching(path, mode, [value](orvane_capnp::Value::Builder b) { encodeValue(b, value); });
}

Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, double value, SetValueMode mode) {
  return setMatching(path, mode, [value](orvane_capnp::Value::Builder b) { encodeValue(b, value); });
}

Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, std::complex<double> value,
                                               SetValueMode mode) {
  return setMatching(path, mode, [value](orvane_capnp::Value::Builder b) { encodeValue(b, value); });
}

Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, const std::vector<std::uint8_t>& value,
                                               SetValueMode mode) {
  return setMatching(path, mode, [value](orvane_capnp::Value::Builder b) {
    encodeValue(b, std::span<const std::uint8_t>(value));
  });
}

Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, const void* data,
                                               VQVectorElementType_enum elementType, std::uint64_t count,
                                               SetValueMode mode) {
  // Copied now: an async set builds its commands after the caller may have let the data go.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(
      bytes, bytes + (data == nullptr ? 0 : count * vectorElementSize(elementType)));
  return setMatching(path, mode, [copy, elementType, count](orvane_capnp::Value::Builder b) {
    encodeValue(b, copy->data(), elementType, copy->empty() ? 0 : count);
  });
}

Hopefully<void> BasicAsyncCapnpConnection::beginTransaction() {
  if (!state_->pendingTransactionSets.empty()) ORVANE_LOG(error) << "Previous transaction wasn't finalized!";
  return ExceptionOr<void>();
}

Hopefully<void> BasicAsyncCapnpConnection::endTransaction() {
  return outcomesOf(take(state_->pendingTransactionSets)).then([](kj::Array<SetOutcome>&& outcomes) {
    return examineTransactionOutcome(outcomes);
  });
}

Hopefully<void> BasicAsyncCapnpConnection::sync() {
  auto sets = outcomesOf(take(state_->pendingSets));
  auto transactional = outcomesOf(take(state_->pendingTransactionSets));
  return sets.then([transactional = kj::mv(transactional)](kj::Array<SetOutcome>&& setOutcomes) mutable {
    ExceptionOr<void> first = examineSetCommandsOutcome(setOutcomes, setOutcomes.size());
    return transactional.then([first = std::move(first)](kj::Array<SetOutcome>&& transactionOutcomes) {
      ExceptionOr<void> transaction = examineTransactionOutcome(transactionOutcomes);
      return first.hasValue() ? transaction : first;
    });
  });
}

}  // namespace orvane
