#pragma once

// Nodes of an instrument that more than one step of the synchronisation uses.

namespace orvane::mds_nodes {

// Written to begin a synchronisation step, read back as its state.
inline constexpr const char* kStart = "/$device$/raw/mds/start";

}  // namespace orvane::mds_nodes
