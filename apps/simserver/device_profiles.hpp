#pragma once

#include <string>
#include <vector>

#include "simserver/scenario.hpp"

namespace orvane::sim {

// The status nodes a monitored instrument type serves: every node the monitor subscribes for
// the type, with the value kinds it reads (integers where it compares, doubles for
// frequencies, ranges and memory usage, texts for names and the error list) and values of an
// idle instrument that is connected and not executing. Empty for any other type.
//
// Types with a profile: KORAX4, KORAX8, HOLVA, TRVQA2, TRVQA4, TRVSG4, TRVSG8, VOVAV, ZIVID.
std::vector<NodeSpec> profileNodes(const std::string& type);

}  // namespace orvane::sim
