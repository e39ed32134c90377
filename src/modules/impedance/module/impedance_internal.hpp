#pragma once

// Records the impedance module's source files share; not part of its interface.

#include <array>
#include <cstdint>

#include "modules/impedance/module/impedance_module.hpp"

namespace orvane {

// The instrument settings a compensation keeps as they were at its first step: impedance
// mode, auto input range, cable length, internal and user compensation enables, voltage and
// current invert, voltage and current input select (in the order they are checked).
struct ImpedanceModule::SettingsSnapshot {
  std::array<std::int64_t, 9> values{};
};

}  // namespace orvane
