#pragma once

#include <stdio.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace orvane::testing {

// What a shell command writes to standard output, for tests that check files with outside tools
// (readelf, objdump, python). A failed start reads "popen failed"; a non-zero exit status is
// appended as "\n(exit status not 0)", so a comparison with the expected text fails visibly.
inline std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) output += "\n(exit status not 0)";
  return output;
}

}  // namespace orvane::testing
