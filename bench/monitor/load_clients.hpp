#pragma once

// The clients of the monitor's load benchmark: a child process of websocket clients that all
// subscribe to one system and note, for every device push, how many of them received it and
// when the last one did. The benchmark's process talks to it over two pipes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cpu_placement.hpp"

namespace orvane::bench::monitor_load {

inline constexpr int kClients = 1000;
inline constexpr const char* kSlug = "load";
// The node of every instrument that changes; its pushes are the ones timed.
inline constexpr const char* kChangingPath = "/awgs/0/waveform/memoryusage";
// The instruments are dev8101, dev8102, ...
inline constexpr int kFirstSerial = 8101;

inline std::string deviceId(int index) { return "dev" + std::to_string(kFirstSerial + index); }

using Clock = std::chrono::steady_clock;

inline std::int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// An update as both sides see it: the device (its index) and the value its push carries.
struct UpdateKey {
  int device = 0;
  double value = 0;
  bool operator<(const UpdateKey& other) const {
    return std::pair(device, value) < std::pair(other.device, other.value);
  }
};

// What the clients saw of one update: how many received it, and when the last one did.
struct Arrival {
  UpdateKey key;
  std::int32_t clients = 0;
  std::int64_t lastNs = 0;
};

// What the clients' process reports once the benchmark says 'S'.
struct ClientsReport {
  // CPU time of the whole process from the benchmark's 'W' to its 'S'.
  double windowCpuSeconds = 0;
  std::vector<Arrival> arrivals;
};

// The child's whole life, on the processors `cpus`: reads the monitor's port from `control`,
// connects every client, writes 'R' to `results` once all have their snapshot, starts the
// window's CPU clock when `control` says 'W', and on 'S' (or when `control` closes) writes its
// `ClientsReport` to `results`.
void runClients(int control, int results, const CpuList& cpus);

// The report the child writes to `results`; false when it does not arrive within `limit`.
bool readClientsReport(int results, Clock::duration limit, ClientsReport& report);

// The whole of `size` bytes to or from a descriptor; false on an error or an early end.
bool writeAll(int fd, const void* data, std::size_t size);
bool readAll(int fd, void* data, std::size_t size);

// True when `fd` is readable within `limit`.
bool awaitReadable(int fd, Clock::duration limit);

}  // namespace orvane::bench::monitor_load
