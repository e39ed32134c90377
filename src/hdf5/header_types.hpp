#pragma once

#include "hdf5/h5_handle.hpp"

// The compound datatypes of the header datasets; only for the writer's sources.

namespace orvane {

// "chunkheader": 200 bytes, 29 members in name order at fixed offsets (part of the file
// format), "name" a variable-length ASCII string.
H5Handle makeChunkHeaderType();

// "sweeperheader": 16 bytes: "samplecount" (uint64) at 0, "flags", "sampleformat",
// "sweepmode", "bandwidthmode" (uint8) at 8 to 11.
H5Handle makeSweeperHeaderType();

}  // namespace orvane
