#pragma once

// The settings a module's action takes in, and whether the caller has set them since.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "modules/framework/module_param.hpp"

namespace orvane {

// Notes, for each setting or command an action takes in, how many of the caller's sets had
// reached it then, so that what the action writes back at its end never takes back a set the
// caller made while it ran.
//
// When it is needed: wherever a module writes a caller's setting or command in a later pass
// than the one that read it. The caller's sets are applied at the top of every pass, so a set
// made while an action runs over several passes (a search, a measurement, a failure handled in
// the next pass) is already held when the action ends; a write made from what the action began
// with would silently take it back. A write in the pass that read the setting, or in the
// caller's own change callback, needs no check: no set can come between. The two kinds of
// write-back:
// - a command ended: "calculate", "start" or "todevice" goes back to 0 when its action is
//   done or fails, unless the caller has asked again since (`endCommand`); the asked-again
//   command stands and a later pass carries it out;
// - an answered setting: the form of a setting the action used (a capped bandwidth, an order
//   it corrected) goes back only where the caller has not set it since (`answer`); a newer set
//   stands, and the module's next pass computes for it.
// Results the caller asked the action for (the gains a search found) are not the caller's
// settings: they are written whatever the caller set meanwhile.
//
// A caller must know: it belongs to the module's worker thread, which applies the caller's sets
// and runs the actions. `take` replaces what was noted before; a setting not taken is never
// untouched, so a write-back that forgot to take it writes nothing.
class SettingsTaken {
 public:
  // Notes the caller's sets of `params` so far, in place of whatever was noted before.
  void take(std::initializer_list<const ModuleParam*> params) {
    marks_.clear();
    for (const ModuleParam* param : params) marks_.emplace_back(param, param->callerSets());
  }

  // Whether `param` was taken and no set of the caller's has reached it since.
  bool untouched(const ModuleParam& param) const {
    for (const auto& [taken, sets] : marks_) {
      if (taken == &param) return param.callerSets() == sets;
    }
    return false;
  }

  // Ends a command the action was taken for: sets it back to 0 unless the caller has set it
  // since.
  void endCommand(ModuleParam& command) const {
    if (untouched(command)) command.set(std::int64_t{0});
  }

  // Writes the form of a setting that the action used, unless the caller has set it since.
  template <class Param, class Value>
  void answer(Param& setting, const Value& value) const {
    if (untouched(setting)) setting.set(value);
  }

 private:
  std::vector<std::pair<const ModuleParam*, std::uint64_t>> marks_;
};

}  // namespace orvane
