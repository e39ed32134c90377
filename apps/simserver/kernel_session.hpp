#pragma once

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/capability.h>

#include "simserver/kernel_server.hpp"

namespace orvane::sim {

// The `Session` capability one kernel connection serves, over the simulation behind `post`.
capnp::Capability::Client makeKernelSession(SimulationPost post);

}  // namespace orvane::sim
