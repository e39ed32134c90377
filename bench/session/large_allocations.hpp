#pragma once

#include <cstdint>

// The number of allocations through operator new of at least one event buffer's size since
// the program started. The counting operator new lives in its own source file, so that no
// caller sees it inlined.
std::uint64_t largeAllocations();
