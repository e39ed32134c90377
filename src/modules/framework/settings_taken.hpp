#pragma once

// The settings a module's computation takes in, and whether the caller has set them since.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "modules/framework/module_param.hpp"

namespace orvane {

// Notes, for each setting a computation takes in, how many of the caller's sets had reached it
// then. The computation's publication writes back a setting it answered (a snapped rate, a
// capped bandwidth, a quantized gain) only where the caller has not set it since: a set made
// while the computation ran then stands, and the module's next change detection computes for
// it, instead of being overwritten with the form of the value the computation began from and
// never seen again.
//
// A caller must know: it belongs to the module's worker thread, which applies the caller's sets
// and runs the computations. Results a computation was asked for (the gains of a search) are
// not the caller's settings: they are written whatever the caller set meanwhile.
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

 private:
  std::vector<std::pair<const ModuleParam*, std::uint64_t>> marks_;
};

}  // namespace orvane
