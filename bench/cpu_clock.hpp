// CPU time as the benchmarks report it beside wall time: on a busy machine the wall time of a run
// also holds the time its threads waited for a processor, the CPU time does not.

#pragma once

#include <time.h>

namespace orvane::bench {

inline double cpuSeconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace orvane::bench
