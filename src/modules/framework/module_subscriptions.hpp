#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane {

// The information a module attaches to one subscribed signal (the data acquisition module
// derives its signal description from it).
class ModuleSigInfo {
 public:
  virtual ~ModuleSigInfo() = default;
  // Adds the items this signal needs to a record's `fieldIndices`, skipping those present.
  virtual void collectFieldIndices(std::vector<std::uint64_t>& fieldIndices) const = 0;
};

// Who subscribed a signal: a bit for callers and one for the module itself.
enum SubscriptionMode : std::int32_t {
  subscriptionNone = 0,
  subscriptionUser = 1,      // a caller of `CoreModule::subscribe`
  subscriptionInternal = 2,  // the module, for its own use
  subscriptionBoth = 3,
};

// One signal subscribed on a node: its mode and the module's handler for it.
struct SignalSubscription {
  std::int32_t mode = subscriptionNone;
  std::string name;                         // the text after the node path, possibly empty
  std::shared_ptr<ModuleSigInfo> handler;   // as the module returned it; may be empty
};

// A module's record of one subscribed node. A record lives from the first subscription that
// lists the node until the last of its signals is unsubscribed (or "*" is); a signal whose mode
// went back to 0 stays in `signals`.
struct SubscriptionRecord {
  std::vector<std::uint64_t> fieldIndices;  // items the active signals need
  bool internalUse = false;                 // some active signal was subscribed by the module
  bool userUse = false;                     // some active signal was subscribed by a caller
  std::string path;                         // the node path, lower case
  std::string device;                       // the first level when it begins with "dev", else empty
  std::array<std::uint64_t, 2> moduleValues{};  // the module's own bookkeeping, 0 at first
  std::unordered_map<std::string, SignalSubscription> signals;

  // Recomputes `fieldIndices`, `internalUse` and `userUse` from the signals whose mode is not 0.
  void rebuild();
};

}  // namespace orvane
