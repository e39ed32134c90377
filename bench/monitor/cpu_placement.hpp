#pragma once

// Where the load benchmark's processes run: the monitor on one set of processors, the clients
// that load it (and the simulated data server) on another, so that neither takes turns with the
// other and each side's time is its own.
//
// The sets come from the environment, as processor lists in the form of taskset ("4,5", "2-3"):
// MONITOR_LOAD_MONITOR_CPUS and MONITOR_LOAD_CLIENT_CPUS. A set left unset is taken from the
// processors the benchmark may use: the clients the lower half, the monitor the upper half (so
// `taskset -c 2-5` gives the clients 2 and 3, the monitor 4 and 5). With one processor both
// share it.

#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::bench {

// A set of processors, as numbers in ascending order.
using CpuList = std::vector<int>;

// The processors of a list such as "4,5" or "2-3,6"; nothing when the text is not such a list.
inline std::optional<CpuList> parseCpuList(std::string_view text) {
  CpuList cpus;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string item(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = item.find('-');
    char* end = nullptr;
    const long first = std::strtol(item.c_str(), &end, 10);
    long last = first;
    if (dash != std::string::npos) last = std::strtol(item.c_str() + dash + 1, &end, 10);
    if (item.empty() || *end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return std::nullopt;
    for (long cpu = first; cpu <= last; ++cpu) cpus.push_back(static_cast<int>(cpu));
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

// "4,5": the list as taskset takes it.
inline std::string formatCpuList(const CpuList& cpus) {
  std::string text;
  for (const int cpu : cpus) {
    if (!text.empty()) text += ',';
    text += std::to_string(cpu);
  }
  return text;
}

// The processors the calling thread may run on.
inline CpuList allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CpuList cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Binds the calling thread, and what it starts from now on (threads, forked or spawned
// processes), to `cpus`; false when the system refuses.
inline bool bindTo(const CpuList& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

struct CpuPlacement {
  CpuList monitor;
  CpuList clients;
};

// The sets of the environment, or the split of the allowed processors; nothing when a variable
// holds no processor list.
inline std::optional<CpuPlacement> cpuPlacement() {
  const CpuList allowed = allowedCpus();
  const std::size_t half = allowed.size() / 2;
  CpuPlacement placement;
  placement.clients = half == 0 ? allowed : CpuList(allowed.begin(), allowed.begin() + static_cast<long>(half));
  placement.monitor = half == 0 ? allowed : CpuList(allowed.begin() + static_cast<long>(half), allowed.end());
  for (const auto& [variable, cpus] : {std::pair{"MONITOR_LOAD_MONITOR_CPUS", &placement.monitor},
                                       std::pair{"MONITOR_LOAD_CLIENT_CPUS", &placement.clients}}) {
    const char* text = std::getenv(variable);
    if (text == nullptr) continue;
    const auto parsed = parseCpuList(text);
    if (!parsed) return std::nullopt;
    *cpus = *parsed;
  }
  return placement;
}

}  // namespace orvane::bench
