#include <algorithm>

#include "device/node_path.hpp"
#include "device/wildcard_regex.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

constexpr std::uint32_t kListAfterSubscribe = 34;
constexpr std::uint32_t kListForUnsubscribe = 2;

// The first level when it begins with "dev" (the path is lower case already).
std::string deviceOfPath(const std::string& path) {
  const std::size_t begin = path.starts_with('/') ? 1 : 0;
  const std::size_t end = path.find('/', begin);
  std::string level = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return level.starts_with("dev") ? level : std::string();
}

// Whether the key names a node below a device: "/dev", digits and "/", in any case.
bool startsWithDeviceLevel(const std::string& key) {
  if (!startsWithIgnoringAsciiCase(key, "/dev")) return false;
  std::size_t i = 4;
  while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
  return i > 4 && i < key.size() && key[i] == '/';
}

// The pair of a listed node path and the signal text that was asked for.
PathSignalPair pairOfListedNode(const std::string& nodePath, const std::string& signalText) {
  PathSignalPair pair;
  pair.path = nodePath;
  parseSignalPath(pair, signalText, false);
  return pair;
}

std::int32_t modeAfterSubscribe(std::int32_t mode, bool internal) {
  switch (mode) {
    case subscriptionNone:
      return internal ? subscriptionInternal : subscriptionUser;
    case subscriptionUser:
      return internal ? subscriptionBoth : mode;
    case subscriptionInternal:
      return internal ? mode : subscriptionBoth;
    default:
      return mode;
  }
}

std::int32_t modeAfterUnsubscribe(std::int32_t mode, bool internal) {
  switch (mode) {
    case subscriptionUser:
      return internal ? mode : subscriptionNone;
    case subscriptionInternal:
      return internal ? subscriptionNone : mode;
    case subscriptionBoth:
      return internal ? subscriptionUser : subscriptionInternal;
    default:
      return mode;
  }
}

}  // namespace

void SubscriptionRecord::rebuild() {
  fieldIndices.clear();
  internalUse = false;
  userUse = false;
  for (const auto& [name, signal] : signals) {
    if (signal.mode == subscriptionNone) continue;
    if (signal.handler) signal.handler->collectFieldIndices(fieldIndices);
    if ((signal.mode & subscriptionInternal) != 0) internalUse = true;
    if ((signal.mode & subscriptionUser) != 0) userUse = true;
  }
}

void BasicCoreModule::doSubscribe(const std::string& path) {
  dispatchSubscription(path, subscribeOperation, &ModuleParam::subscribe, "Module: subscribed to ");
}

void BasicCoreModule::doUnsubscribe(const std::string& path) {
  dispatchSubscription(path, unsubscribeOperation, &ModuleParam::unsubscribe, "Module: unsubscribed to ");
}

void BasicCoreModule::dispatchSubscription(const std::string& path, LockedOperation<std::string>& operation,
                                           void (ModuleParam::*action)(), const char* logPrefix) {
  throwIfStopped();
  flushSetQueue();
  collectFinishedSets();
  const std::string key = paramKeyFromPath(name(), path);
  if (isWildcardPath(key) || startsWithDeviceLevel(key)) {
    execLocked(*this, operation, key);
  } else {
    applyToMatchingParams(key, action, logPrefix);
  }
}

void BasicCoreModule::applyToMatchingParams(const std::string& key, void (ModuleParam::*action)(),
                                            const char* logPrefix) {
  const auto apply = [&](ModuleParam& param) {
    ORVANE_LOG(debug) << logPrefix << param.name();
    (param.*action)();
  };
  if (key.find('*') == std::string::npos) {
    if (const std::shared_ptr<ModuleParam> param = findParam(key)) apply(*param);
    return;
  }
  const boost::regex expression = makeWildcardRegex(key, true);
  for (const auto& [paramKey, param] : params) {
    if (matchesPathRegex(paramKey, expression)) apply(*param);
  }
}

void BasicCoreModule::performSubscribe(const std::string& path, bool internal) {
  prepareSubscribe(path, internal);
  ORVANE_LOG(debug) << "Module: subscribed to " << path;
  const PathSignalPair pair(toLowerAscii(path));
  const NodePath nodePath(pair.path);
  session_.subscribe(nodePath.str());
  const std::vector<std::string> nodes = session_.listNodes(NodePaths(nodePath), kListAfterSubscribe);
  bool changed = false;
  for (const std::string& listed : nodes) {
    const std::string node = toLowerAscii(listed);
    auto record = subscriptions.find(node);
    if (record == subscriptions.end()) {
      SubscriptionRecord fresh;
      fresh.path = node;
      fresh.device = deviceOfPath(node);
      record = subscriptions.emplace(node, std::move(fresh)).first;
      changed = true;
    }
    auto [accepted, handler] = subscribeSpecifics(pairOfListedNode(node, pair.signal), internal);
    if (!accepted) {
      ORVANE_LOG(warning) << "Subscription to " << pair.toString() << " rejected by the module.";
      continue;
    }
    SignalSubscription& signal = record->second.signals[pair.signal];
    signal.name = pair.signal;
    const std::int32_t mode = modeAfterSubscribe(signal.mode, internal);
    if (mode != signal.mode) {
      signal.mode = mode;
      signal.handler = std::move(handler);
      changed = true;
    }
    record->second.rebuild();
  }
  if (changed && !finishedFlag) resetState();
}

void BasicCoreModule::performUnsubscribe(const std::string& path, bool internal) {
  ORVANE_LOG(debug) << "Module: unsubscribed to " << path;
  const PathSignalPair pair(toLowerAscii(path));
  if (isMatchAllPath(pair.toString())) {
    session_.unsubscribe(NodePath(pair.path).str());
    subscriptions.clear();
    std::shared_ptr<ModuleSigInfo> none;
    unsubscribeSpecifics(pair, none, internal);
    if (!finishedFlag) resetState();
    return;
  }
  const NodePath nodePath(pair.path);
  const std::vector<std::string> nodes = session_.listNodes(NodePaths(nodePath), kListForUnsubscribe);
  bool changed = false;
  for (const std::string& listed : nodes) {
    const std::string node = toLowerAscii(listed);
    const auto record = subscriptions.find(node);
    if (record == subscriptions.end()) continue;
    std::shared_ptr<ModuleSigInfo> handler;
    if (const auto signal = record->second.signals.find(pair.signal); signal != record->second.signals.end()) {
      handler = signal->second.handler;
      const std::int32_t mode = modeAfterUnsubscribe(signal->second.mode, internal);
      if (mode != signal->second.mode) {
        signal->second.mode = mode;
        unsubscribeSpecifics(pairOfListedNode(node, pair.signal), signal->second.handler, internal);
      }
    }
    const auto& signals = record->second.signals;
    const bool stillActive = std::any_of(signals.begin(), signals.end(),
                                         [](const auto& entry) { return entry.second.mode != subscriptionNone; });
    if (stillActive) {
      record->second.rebuild();
      changed = true;
      continue;
    }
    if (!internal) {
      PathSignalPair nodeOnly;
      nodeOnly.path = node;
      unsubscribeSpecifics(nodeOnly, handler, false);
    }
    session_.unsubscribe(node);
    subscriptions.erase(record);
    changed = true;
  }
  if (changed && !finishedFlag) resetState();
}

}  // namespace orvane
