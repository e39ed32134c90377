#pragma once

#include <cstdint>

// The number of allocations through operator new on the calling thread since it started.
// The counting operator new lives in its own source file, so that no caller sees it inlined.
std::uint64_t allocationCount();
