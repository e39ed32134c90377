#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>

#include "async/rpc_client.hpp"

#include "capnp/session_protocol.hpp"
#include "capnp_test_support.hpp"
#include "loopback_rpc_peer.hpp"

namespace orvane::testing {

// What an in-process kernel was asked and how it answers: a table of listings by expression,
// per-node answers to `setValue`, and a log of every request.
struct FakeKernelScript {
  enum class SetAnswer { ok, err, noResult };
  enum class DisconnectAnswer { ok, disconnected, failed };

  struct Listing {
    std::string method;
    std::string expression;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> client;
  };
  struct SetCommand {
    std::string path;
    orvane_capnp::Mode mode;
    std::vector<std::uint8_t> vectorData;  // the data of a vector value
    std::string text;                      // a string value
  };

  // Listings by expression; an expression not in the table matches nothing.
  std::map<std::string, std::vector<std::string>> nodes;
  // What `listNodesJson` answers.
  std::string nodeProps = "{}";
  std::map<std::string, SetAnswer> setAnswers;  // ok unless listed
  std::optional<std::uint32_t> subscribeError;
  // Paths whose `getValues` entry is this double (other paths answer an int64).
  std::map<std::string, double> doubles;
  // Paths whose `getValues` entry is an error with this text.
  std::map<std::string, std::string> getErrors;
  // What the relative node "raw/stats/sync" answers: the metadata path and timestamp.
  std::string syncPath = "/dev1234/raw/stats/sync";
  std::uint64_t syncTimestamp = 777;
  // Called instead of answering the `getValues` call of this number (counting from 1): the
  // call stays unanswered, as with a kernel that dies while answering.
  std::size_t getValuesCalls = 0;
  std::size_t dieAtGetValuesCall = 0;
  std::function<void()> die;
  DisconnectAnswer disconnectAnswer = DisconnectAnswer::ok;

  std::vector<Listing> listings;
  std::vector<SetCommand> sets;
  std::vector<std::vector<std::uint8_t>> getValuesPaths;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> subscriptions;
  std::vector<orvane_capnp::StreamingHandle::Client> handles;
  std::vector<std::vector<std::string>> unsubscribed;
};

inline std::vector<std::uint8_t> bytesOf(capnp::Data::Reader data) { return {data.begin(), data.end()}; }

class FakeKernel final : public orvane_capnp::Session::Server {
 public:
  explicit FakeKernel(FakeKernelScript& script) : script_(script) {}

 protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    auto params = context.getParams();
    const auto& found = record("listNodes", params.getPathExpression(), params.getFlags(), params.getClient());
    auto paths = context.getResults().initPaths(static_cast<unsigned>(found.size()));
    for (unsigned i = 0; i < found.size(); ++i) paths.set(i, found[i]);
    return kj::READY_NOW;
  }

  kj::Promise<void> listNodesJson(ListNodesJsonContext context) override {
    auto params = context.getParams();
    record("listNodesJson", params.getPathExpression(), params.getFlags(), params.getClient());
    context.getResults().setNodeProps(script_.nodeProps);
    return kj::READY_NOW;
  }

  kj::Promise<void> getValues(GetValuesContext context) override {
    if (++script_.getValuesCalls == script_.dieAtGetValuesCall && script_.die) {
      script_.die();
      return kj::NEVER_DONE;
    }
    const auto paths = context.getParams().getPaths();
    auto result = context.getResults().initResult(paths.size());
    for (unsigned i = 0; i < paths.size(); ++i) {
      const std::string path = paths[i].cStr();
      const auto error = script_.getErrors.find(path);
      if (error != script_.getErrors.end()) {
        auto err = result[i].initErr();
        err.setCode(0x8000);
        err.setMessage(error->second.c_str());
      } else if (const auto number = script_.doubles.find(path); number != script_.doubles.end()) {
        annotate(result[i].initOk(), path, 1000 + i, doubleValue(number->second));
      } else if (path == "raw/stats/sync") {
        annotate(result[i].initOk(), script_.syncPath, script_.syncTimestamp, int64Value(0));
      } else {
        annotate(result[i].initOk(), path, 1000 + i, int64Value(i));
      }
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    auto params = context.getParams();
    FakeKernelScript::SetCommand command{params.getPath(), params.getMode(), {}, {}};
    if (params.getValue().isVectorData()) command.vectorData = bytesOf(params.getValue().getVectorData().getData());
    if (params.getValue().isString()) command.text = params.getValue().getString();
    script_.sets.push_back(command);
    const auto answer = script_.setAnswers.find(command.path);
    if (answer == script_.setAnswers.end() || answer->second == FakeKernelScript::SetAnswer::ok) {
      context.getResults().initResult().initOk();
    } else if (answer->second == FakeKernelScript::SetAnswer::err) {
      auto error = context.getResults().initResult().initErr();
      error.setCode(0x8000);
      error.setMessage(("refused " + command.path).c_str());
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    auto subscription = context.getParams().getSubscription();
    script_.subscriptions.emplace_back(subscription.getPath(), bytesOf(subscription.getSubscriberId()));
    script_.handles.push_back(subscription.getStreamingHandle());
    if (script_.subscribeError) {
      auto error = context.getResults().initResult().initErr();
      error.setCode(*script_.subscribeError);
      error.setMessage("no such node");
    } else {
      context.getResults().initResult().initOk();
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> unsubscribe(UnsubscribeContext context) override {
    std::vector<std::string> paths;
    for (auto p : context.getParams().getPaths()) paths.emplace_back(p);
    script_.unsubscribed.push_back(paths);
    return kj::READY_NOW;
  }

  kj::Promise<void> disconnectDevice(DisconnectDeviceContext) override {
    switch (script_.disconnectAnswer) {
      case FakeKernelScript::DisconnectAnswer::ok:
        return kj::READY_NOW;
      case FakeKernelScript::DisconnectAnswer::disconnected:
        return KJ_EXCEPTION(DISCONNECTED, "kernel went away");
      case FakeKernelScript::DisconnectAnswer::failed:
        return KJ_EXCEPTION(FAILED, "device is busy");
    }
    return kj::READY_NOW;
  }

 private:
  const std::vector<std::string>& record(const char* method, capnp::Text::Reader expression, std::uint32_t flags,
                                         capnp::Data::Reader client) {
    script_.listings.push_back({method, expression, flags, bytesOf(client)});
    static const std::vector<std::string> none;
    const auto found = script_.nodes.find(expression);
    return found == script_.nodes.end() ? none : found->second;
  }

  FakeKernelScript& script_;
};

// Serves the fake kernel on 127.0.0.1, port 0, after the kernel's descriptor block; one client.
struct TcpKernel : testing::LoopbackRpcPeer {
  TcpKernel(kj::Network& network, kj::WaitScope& waitScope, FakeKernelScript& script)
      : LoopbackRpcPeer(network, waitScope, std::string(kj_asio::zrkDescriptor()), Then::serve,
                        [&script] { return capnp::Capability::Client(kj::heap<FakeKernel>(script)); }) {}
};

}  // namespace orvane::testing
