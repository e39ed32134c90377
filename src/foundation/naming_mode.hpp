#pragma once

#include <atomic>

namespace orvane {

// The process-wide module naming mode that module creation by type name consults. 0, the
// initial value, accepts both "trigger" and "record" for the recorder; 1 accepts only
// "record". Read and written atomically from any thread; the code that writes it decides
// whether later writes are ignored.
extern std::atomic<int> namingMode;

}  // namespace orvane
