#pragma once

// A network namespace of a test's own that holds only `lo`, so that no discovery request the test
// sends can leave the machine.

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "piped_process.hpp"

namespace orvane::test {

// iproute2's ip, or "" when it is not installed.
inline std::string ipProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Moves the calling thread (and the processes it starts) into a new network namespace whose only
// interface is `lo`, brought up. Empty on success, else why it cannot be done here, for the test to
// skip: ip is not installed, or the process may not make a namespace (that needs root, as CI has).
// Throws std::runtime_error when `lo` stays down in the namespace made.
inline std::string enterLoopbackOnlyNamespace() {
  const std::string ip = ipProgram();
  if (ip.empty()) return "iproute2's ip is not installed (scripts/install-deps installs it)";
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("a network namespace cannot be made here (unshare: ") + std::strerror(errno) +
           "); the test needs root, as CI has";
  }
  PipedProcess up({ip, "link", "set", "lo", "up"});
  if (up.wait() != 0) throw std::runtime_error("ip link set lo up failed in the new namespace");
  return {};
}

}  // namespace orvane::test
