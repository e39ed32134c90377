#pragma once

// Room in the descriptor table for benchmarks that open a socket per client on both ends.

#include <sys/resource.h>

#include <cstddef>

namespace orvane::bench {

// Raises the soft descriptor limit to the hard one; true when it leaves room for `clients`
// connections seen from both ends, beside what the process holds otherwise.
inline bool roomForClients(std::size_t clients) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur >= 2 * clients + 256;
}

}  // namespace orvane::bench
