// The C client's sweep (client.c, "sweep"), run inside this program against the simulated data
// server: every wave and point that the client read through module events equals the
// framework's read of the same module.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/temp_directory.hpp"
#include "capi/api_session.hpp"
#include "capi/connection_proxy.hpp"
#include "modules/framework/core_module.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "orvane/vqapi.h"
#include "samples/module_waves.hpp"
#include "dut_sweep_scenario.hpp"
#include "simserver_process.hpp"

using orvane::testing::TempDirectory;

extern "C" int capiClientMain(int argc, char** argv);

namespace {

// The framework's read of the module the client swept.
orvane::CoreNodeTree frameworkRead;
bool inspected = false;

}  // namespace

// Called by the client before it clears its sweep module.
extern "C" void capiClientInspectSweep(VQConnectionProxy* handle, uint64_t module) {
  try {
    auto lock = orvane::lockProxy(handle);
    handle->session->getModuleByHandle(module).read(frameworkRead);
    inspected = true;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "The framework's read of the swept module failed: " << e.what();
  }
}

namespace orvane {
namespace {

// One line the client wrote: "wave PATH CHUNK key=value... name=CHUNK NAME" or "point PATH
// CHUNK ROW key=value...".
struct Line {
  std::string kind;
  std::string path;
  std::size_t chunk = 0;
  std::size_t row = 0;
  std::map<std::string, std::string> fields;
};

std::vector<Line> readLines(const std::string& file) {
  std::vector<Line> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    std::istringstream words(text);
    Line line;
    words >> line.kind >> line.path >> line.chunk;
    if (line.kind == "point") words >> line.row;
    for (std::string field; words >> field;) {
      // The chunk's name may hold spaces; the client writes it last.
      if (field.starts_with("name=")) {
        std::string rest;
        std::getline(words, rest);
        line.fields["name"] = field.substr(5) + rest;
        break;
      }
      const std::size_t equals = field.find('=');
      line.fields[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The client writes doubles in hexadecimal, so they come back exactly.
void expectSameDouble(const std::string& text, double expected, const std::string& what) {
  const double read = std::strtod(text.c_str(), nullptr);
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(read)) << what << ": " << text;
  } else {
    EXPECT_EQ(read, expected) << what << ": " << text;
  }
}

TEST(CapiClientSweep, EveryPointReadThroughModuleEventsIsTheFrameworksRead) {
  test::SimServerProcess server(test::dutSweepScenario("dev8001"));
  TempDirectory dir;
  const std::string written = (dir.path() / "sweeps.txt").string();
  std::string args[] = {"capi_client", "sweep", std::to_string(server.port()), written};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
  ASSERT_EQ(capiClientMain(static_cast<int>(std::size(argv)), argv), 0);
  ASSERT_TRUE(inspected);

  std::size_t waves = 0;
  std::size_t points = 0;
  std::set<std::string> demodulators;
  for (const Line& line : readLines(written)) {
    SCOPED_TRACE(line.kind + " " + line.path + " " + std::to_string(line.chunk) + " " + std::to_string(line.row));
    const auto found = frameworkRead.find(line.path);
    ASSERT_NE(found, frameworkRead.end());
    const auto* series = dynamic_cast<const vqData<CoreSweeperWave>*>(found->second.get());
    ASSERT_NE(series, nullptr);
    ASSERT_LT(line.chunk, series->chunks().size());
    const auto& chunk = **std::next(series->chunks().begin(), static_cast<std::ptrdiff_t>(line.chunk));
    ASSERT_EQ(chunk.data.size(), 1u);
    const CoreSweeperWave& wave = chunk.data.front();

    if (line.kind == "wave") {
      ++waves;
      if (wave.type == 1) demodulators.insert(line.path);
      EXPECT_EQ(line.fields.at("timestamp"), std::to_string(wave.timestamp));
      EXPECT_EQ(line.fields.at("points"), std::to_string(wave.sampleCount));
      EXPECT_EQ(line.fields.at("format"), std::to_string(wave.type));
      EXPECT_EQ(line.fields.at("flags"), std::to_string(wave.options));
      EXPECT_EQ(line.fields.at("sweepmode"), std::to_string(wave.sweepMode));
      EXPECT_EQ(line.fields.at("bandwidthmode"), std::to_string(wave.bandwidthMode));
      EXPECT_EQ(line.fields.at("name"), chunk.header->name.substr(0, 31));
      continue;
    }
    ASSERT_EQ(line.kind, "point");
    ++points;
    ASSERT_LT(line.row, wave.sampleCount);
    // Every signal of the wave, each once, and nothing else.
    std::set<std::string> signals;
    for (const auto& [name, values] : wave.signals) {
      signals.insert(name);
      ASSERT_TRUE(line.fields.contains(name)) << name;
      expectSameDouble(line.fields.at(name), values.at(line.row), name);
    }
    for (const auto& [name, values] : wave.integerSignals) {
      signals.insert(name);
      ASSERT_TRUE(line.fields.contains(name)) << name;
      // The impedance flags travel as their low 32 bits.
      const std::int64_t expected = name == "flags" ? static_cast<std::uint32_t>(values.at(line.row)) : values.at(line.row);
      EXPECT_EQ(line.fields.at(name), std::to_string(expected)) << name;
    }
    EXPECT_EQ(signals.size(), line.fields.size());
  }
  // Two sweeps of three nodes, each of twelve points, all of them read.
  EXPECT_EQ(waves, 6u);
  EXPECT_EQ(points, 72u);
  EXPECT_EQ(demodulators, (std::set<std::string>{"/dev8001/demods/0/sample", "/dev8001/demods/1/sample"}));
}

}  // namespace
}  // namespace orvane
