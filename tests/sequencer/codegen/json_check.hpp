#pragma once

// Checks that a JSON text is a document an independent parser accepts: Python's json.tool.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace orvane::sequencer::testing {

inline void expectJsonToolParses(const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("timing_report_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()) + ".json");
  {
    std::ofstream out(path);
    out << text;
  }
  const std::string command = "python3 -m json.tool '" + path.string() + "' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
  std::filesystem::remove(path);
}

}  // namespace orvane::sequencer::testing
