#pragma once

#include <cstdint>

// The number of allocations through operator new since the program started, on every thread.
// The counting operator new lives in its own source file, so that no caller sees it inlined.
std::uint64_t allocationCount();
