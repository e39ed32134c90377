#pragma once

#include <cstdint>
#include <functional>

#include "binmsg/session_raw_sequence.hpp"

namespace orvane {

// Gives buffers back once every message taken from them has been consumed.
struct ScatterBufferReleasing {
  // Cuts queue into runs of consecutive records with the same buffer id; for each run whose
  // records are all consumed and none released, calls release(bufferId) once and marks the
  // run released. Then removes released records from the front of the queue; a released
  // record further back waits until everything before it has gone.
  static void releaseBuffers(MessageQueue& queue,
                             const std::function<void(std::uint16_t bufferId)>& release);
};

}  // namespace orvane
