// The session calls of the simulated kernel. Every call crosses into the simulation's thread
// through the post, and its answer comes back to the event loop by a cross-thread fulfiller.

#include "simserver/kernel_session.hpp"

#include <algorithm>
#include <complex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kj/debug.h>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "orvane/session/session_protocol.capnp.h"
#include "simserver/kernel_feed.hpp"
#include "simserver/kernel_samples.hpp"
#include "simserver/request_support.hpp"
#include "simserver/simulation.hpp"

namespace orvane::sim {

namespace {

// Runs `work` on the simulation's thread; its result or failure resolves the promise.
template <class T, class Work>
kj::Promise<T> onSimulation(const SimulationPost& post, Work work) {
  auto pair = kj::newPromiseAndCrossThreadFulfiller<T>();
  auto fulfiller = std::make_shared<kj::Own<kj::CrossThreadPromiseFulfiller<T>>>(kj::mv(pair.fulfiller));
  post([fulfiller, work = std::move(work)](Simulation& simulation) mutable {
    try {
      (*fulfiller)->fulfill(work(simulation));
    } catch (...) {
      (*fulfiller)->reject(KJ_EXCEPTION(FAILED, describeException(std::current_exception()).c_str()));
    }
  });
  return kj::mv(pair.promise);
}

// The relative node whose value carries the timestamp of the kernel's device clock.
constexpr const char* kSyncNode = "raw/stats/sync";

// One entry of a `getValues` answer as read on the simulation's thread.
struct ReadEntry {
  std::string path;
  std::uint64_t timestamp = 0;
  std::optional<SimValue> value;
  std::uint16_t vectorType = value_type::vector;
  std::uint32_t extraHeaderInfo = 0;
  std::uint16_t code = 0;
  std::string message;
};

// The value a set carries, or nothing for a value of no known kind.
std::optional<SimValue> simValueOf(orvane_capnp::Value::Reader value) {
  switch (value.which()) {
    case orvane_capnp::Value::INT64:
      return SimValue{value.getInt64()};
    case orvane_capnp::Value::DOUBLE:
      return SimValue{value.getDouble()};
    case orvane_capnp::Value::COMPLEX:
      return SimValue{std::complex<double>(value.getComplex().getReal(), value.getComplex().getImag())};
    case orvane_capnp::Value::STRING: {
      const auto text = value.getString();
      return SimValue{ByteValue{std::string(text.begin(), text.end()), true}};
    }
    case orvane_capnp::Value::VECTOR_DATA: {
      const auto vector = value.getVectorData();
      const auto data = vector.getData();
      return SimValue{VectorValue{vector.getVectorElementType(), {data.begin(), data.end()}}};
    }
  }
  return std::nullopt;
}

// The writable nodes of the control branch: a set expands its path over settings only, and
// these are steered by sets although they are no settings of an instrument.
bool isWritableControl(const std::string& path) {
  for (const char* control : {Simulation::addDevicePath, Simulation::removeDevicePath, Simulation::dropConnectionsPath,
                              Simulation::silentFaultPath, Simulation::errorFaultPath,
                              Simulation::resetRequestCountsPath}) {
    if (path == control) return true;
  }
  return false;
}

// A listing of the tree; one restricted to absolute settings takes in the writable control
// nodes the expression names.
std::vector<std::string> listing(Simulation& simulation, const std::string& expression, std::uint32_t flags) {
  std::vector<std::string> entries = simulation.tree().list(expression, flags);
  constexpr std::uint32_t absoluteSettings = list_flags::absolute | list_flags::settingsOnly;
  if ((flags & absoluteSettings) != absoluteSettings) return entries;
  for (const std::string& path : simulation.tree().list(expression, flags & ~list_flags::settingsOnly)) {
    if (isWritableControl(path)) entries.push_back(path);
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

// The outcome of registering a subscription on the simulation's thread.
struct Registration {
  std::uint64_t observer = 0;
  std::uint16_t code = 0;
  std::string message;
};

class FeedErrors final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&& exception) override {
    ORVANE_LOG(info) << "A kernel subscriber stopped taking values: " << exception.getDescription().cStr();
  }
};

class KernelSession final : public orvane_capnp::Session::Server {
 public:
  explicit KernelSession(SimulationPost post) : post_(std::move(post)) {}
  ~KernelSession() {
    for (auto& [key, subscription] : subscriptions_) end(subscription);
  }

 protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    const auto params = context.getParams();
    std::string expression = params.getPathExpression();
    const std::uint32_t flags = params.getFlags();
    return onSimulation<std::vector<std::string>>(post_, [expression, flags](Simulation& simulation) {
             return listing(simulation, expression, flags);
           })
        .then([context](std::vector<std::string> entries) mutable {
          auto paths = context.getResults().initPaths(static_cast<unsigned>(entries.size()));
          for (unsigned i = 0; i < entries.size(); ++i) paths.set(i, entries[i]);
        });
  }

  kj::Promise<void> listNodesJson(ListNodesJsonContext context) override {
    const auto params = context.getParams();
    std::string expression = params.getPathExpression();
    const std::uint32_t flags = params.getFlags();
    return onSimulation<std::string>(post_, [expression, flags](Simulation& simulation) {
             return simulation.listingJson(expression, flags);
           })
        .then([context](std::string json) mutable { context.getResults().setNodeProps(json); });
  }

  kj::Promise<void> getValues(GetValuesContext context) override {
    std::vector<std::string> paths;
    for (const auto path : context.getParams().getPaths()) paths.emplace_back(path);
    return onSimulation<std::vector<ReadEntry>>(post_, [paths](Simulation& simulation) {
             std::vector<ReadEntry> entries;
             entries.reserve(paths.size());
             for (const std::string& path : paths) {
               ReadEntry entry;
               entry.path = support::lower(path);
               if (entry.path == kSyncNode) {
                 // The relative sync node stamps the kernel's device clock now.
                 if (const auto stamp = simulation.syncStamp()) {
                   entry.path = "/" + stamp->device + "/" + kSyncNode;
                   entry.timestamp = stamp->timestamp;
                   entry.value = SimValue{std::int64_t{0}};
                 } else {
                   entry.code = support::kDeviceNotFound;
                   entry.message = "No device to synchronise with.";
                 }
               } else if (const SimNode* node = simulation.tree().find(path)) {
                 entry.timestamp = node->timestamp;
                 entry.value = node->value;
                 if (node->stream && node->stream->settings().record != SampleRecord::demod) {
                   entry.code = support::kCommandError;
                   entry.message = "Only demodulator streams are served by the kernel.";
                 } else if (const auto* sample = std::get_if<DemodSample>(&node->value)) {
                   // A stream's last sample, in the form its streamed samples take.
                   KernelFeed::Item item = demodSampleItems(entry.path, *node, {*sample}).front();
                   entry.value = std::move(item.value);
                   entry.vectorType = item.vectorType;
                   entry.extraHeaderInfo = item.extraHeaderInfo;
                 }
               } else {
                 entry.code = simulation.missingCode(entry.path);
                 entry.message = "Node not found: " + path;
               }
               entries.push_back(std::move(entry));
             }
             return entries;
           })
        .then([context](std::vector<ReadEntry> entries) mutable {
          auto result = context.getResults().initResult(static_cast<unsigned>(entries.size()));
          for (unsigned i = 0; i < entries.size(); ++i) {
            const ReadEntry& entry = entries[i];
            if (entry.value) {
              auto ok = result[i].initOk();
              auto metadata = ok.initMetadata();
              metadata.setTimestamp(entry.timestamp);
              metadata.setPath(entry.path);
              if (writeValue(ok.initValue(), *entry.value, entry.vectorType, entry.extraHeaderInfo)) continue;
              auto err = result[i].initErr();
              err.setCode(support::kCommandError);
              err.setMessage(("Node " + entry.path + " holds " + kindName(*entry.value) +
                              " values, which this protocol does not carry.").c_str());
              continue;
            }
            auto err = result[i].initErr();
            err.setCode(entry.code);
            err.setMessage(entry.message.c_str());
          }
        });
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    const auto params = context.getParams();
    std::string path = params.getPath();
    auto value = simValueOf(params.getValue());
    if (!value) {
      auto err = context.getResults().initResult().initErr();
      err.setCode(support::kTypeMismatch);
      err.setMessage("Value of unknown kind.");
      return kj::READY_NOW;
    }
    // Every mode is applied at once: the simulation has no queue of pending sets.
    return onSimulation<Simulation::SetOutcome>(post_, [path, value = std::move(*value)](Simulation& simulation) {
             return simulation.setValue(path, value);
           })
        .then([context](Simulation::SetOutcome outcome) mutable {
          auto result = context.getResults().initResult();
          if (outcome.code == 0) {
            result.initOk();
            return;
          }
          auto err = result.initErr();
          err.setCode(outcome.code);
          err.setMessage(outcome.message.c_str());
        });
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    auto subscription = context.getParams().getSubscription();
    const std::string path = subscription.getPath();
    const auto id = subscription.getSubscriberId();
    std::string key = std::string(id.begin(), id.end()) + '\n' + NodeTree::normalisePattern(path);
    auto feed = std::make_shared<KernelFeed>();
    return onSimulation<Registration>(post_, [path, feed](Simulation& simulation) -> Registration {
             if (simulation.tree().match(path).empty()) {
               const std::uint16_t code = simulation.missingCode(support::lower(path));
               return {0, code, "No node matches " + path};
             }
             const std::string pattern = NodeTree::normalisePattern(path);
             return {simulation.addObserver(
                         [pattern, feed](const std::string& changed, const SimNode& node) {
                           if (NodeTree::covers(pattern, changed)) feed->push({changed, node.timestamp, node.value});
                         },
                         [pattern, feed](const std::string& streamed, const SimNode& node,
                                         const std::vector<DemodSample>& samples) {
                           if (!NodeTree::covers(pattern, streamed)) return;
                           // Other sample records have no form on this side (see the README).
                           if (node.stream && node.stream->settings().record != SampleRecord::demod) return;
                           for (auto& item : demodSampleItems(streamed, node, samples)) feed->push(std::move(item));
                         }),
                     0, {}};
           })
        .then([this, context, key = std::move(key), feed,
               handle = subscription.getStreamingHandle()](Registration registration) mutable {
          auto result = context.getResults().initResult();
          if (registration.code != 0) {
            auto err = result.initErr();
            err.setCode(registration.code);
            err.setMessage(registration.message.c_str());
            return;
          }
          // A second subscription of the same subscriber and expression replaces the first.
          if (const auto old = subscriptions_.find(key); old != subscriptions_.end()) {
            end(old->second);
            subscriptions_.erase(old);
          }
          subscriptions_.emplace(key, Subscription{registration.observer, feed});
          feeds_.add(feed->run(kj::mv(handle)).attach(kj::mv(feed)));
          result.initOk();
        });
  }

  // Disconnects the kernel's device, the first present one.
  kj::Promise<void> disconnectDevice(DisconnectDeviceContext) override {
    return onSimulation<bool>(post_, [](Simulation& simulation) {
             const auto stamp = simulation.syncStamp();
             if (stamp) simulation.disconnectDevice(stamp->device);
             return stamp.has_value();
           })
        .ignoreResult();
  }

  kj::Promise<void> unsubscribe(UnsubscribeContext context) override {
    const auto params = context.getParams();
    const auto id = params.getSubscriberId();
    const std::string subscriber(id.begin(), id.end());
    for (const auto path : params.getPaths()) {
      const auto found = subscriptions_.find(subscriber + '\n' + NodeTree::normalisePattern(path));
      if (found == subscriptions_.end()) continue;  // never subscribed: nothing to stop
      end(found->second);
      subscriptions_.erase(found);
    }
    return kj::READY_NOW;
  }

 private:
  struct Subscription {
    std::uint64_t observer = 0;
    std::shared_ptr<KernelFeed> feed;
  };

  // Stops a subscription's values: no more are gathered, and its feed ends.
  void end(Subscription& subscription) {
    subscription.feed->close();
    post_([observer = subscription.observer](Simulation& simulation) { simulation.removeObserver(observer); });
  }

  SimulationPost post_;
  // By subscriber id and normalised expression.
  std::map<std::string, Subscription> subscriptions_;
  FeedErrors feedErrors_;
  kj::TaskSet feeds_{feedErrors_};
};

}  // namespace

capnp::Capability::Client makeKernelSession(SimulationPost post) {
  return kj::heap<KernelSession>(std::move(post));
}

}  // namespace orvane::sim
