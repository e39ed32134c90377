// The event record a fuzz target refills on every input. A record holds the largest value
// area (4 MiB), so it is allocated and zeroed once for the whole run, not once per input.

#pragma once

#include <cstring>
#include <memory>

#include "samples/vq_event.hpp"

namespace orvane::fuzz {

// The one zeroed record of this fuzz target; what an input writes stays there for the next.
inline VQEvent& reusedEvent() {
  static const auto event = [] {
    auto e = std::make_unique<VQEvent>();
    std::memset(e.get(), 0, sizeof(VQEvent));
    return e;
  }();
  return *event;
}

}  // namespace orvane::fuzz
