#pragma once

// Checks of work that must not cost memory in proportion to what it refuses, run in a child
// process whose address space is capped: where the work would allocate what it stands for, the
// allocation fails in the child instead of taking gigabytes of the test run.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>

namespace orvane::sequencer::testing {

inline constexpr std::uint64_t kMiB = 1 << 20;

// Bytes of address space in use, from the kernel's account.
inline std::uint64_t addressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Peak resident memory so far, in bytes.
inline std::uint64_t peakResident() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// For a death test's child: caps the address space at what is in use and 512 MiB more, runs
// `check`, and exits 0 when it answered true and the peak resident memory rose by less than
// `maxGrowth` bytes; 1 otherwise, 2 when it threw (an allocation failure that escaped, say).
[[noreturn]] inline void exitWithinMemory(const std::function<bool()>& check, std::uint64_t maxGrowth = 256 * kMiB) {
  const rlimit limit{addressSpace() + 512 * kMiB, RLIM_INFINITY};
  const std::uint64_t peakBefore = peakResident();
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  bool passed = false;
  try {
    passed = check();
  } catch (const std::exception& e) {
    std::cerr << "escaped: " << e.what() << "\n";
    std::_Exit(2);
  }
  const std::uint64_t grown = peakResident() - peakBefore;
  std::cerr << "peak grew by " << grown << " bytes\n";
  std::_Exit(passed && grown < maxGrowth ? 0 : 1);
}

}  // namespace orvane::sequencer::testing
