// The C client (client.c) and the ctypes script (ctypes_check.py) against the shared library
// and the simulated data server, each a program of its own.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/revision.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "loopback_namespace.hpp"
#include "piped_process.hpp"
#include "dut_sweep_scenario.hpp"
#include "simserver_process.hpp"

using orvane::testing::TempDirectory;
using orvane::testing::ScopedEnvironment;

namespace orvane {
namespace {

using Texts = std::vector<std::string>;

// The device every session here works on: a node of each type, two clamping nodes, two that
// refuse with a device status, a toggling integer for subscriptions, and sample streams whose
// fields hold values of their own. Its clock starts at 5 * 2^32 ticks, so that every time stamp
// needs more than 32 bits; the demodulator's reference turns so slowly (1e-50 Hz) that its
// phase lies below the smallest float.
const char* const kScenario = R"({
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "profile": false, "clockoffset": 21474836480,
    "nodes": {
      "/oscs/0/freq": 100e6,
      "/sigouts/0/on": 0,
      "/sigouts/0/range": {"type": "double", "value": 1.0, "clamp": [0.01, 10]},
      "/sigouts/0/offset": {"type": "integer", "value": 0, "clamp": [-5, 5]},
      "/impedance/z": {"type": "complex", "value": [50, 0]},
      "/raw/blob": {"type": "bytes", "value": [1, 2, 3]},
      "/system/name": "lab",
      "/system/locked": {"type": "integer", "value": 0, "refuse": 4},
      "/system/nack": {"type": "integer", "value": 0, "refuse": 65535},
      "/awgs/0/waveform/waves/0": {"type": "vector", "element": "double", "value": [0]},
      "/awgs/0/waveform/waves/1": {"type": "vector", "element": "uint32", "value": [0]},
      "/awgs/0/enable": {"type": "integer", "value": 0, "generator": {"kind": "toggle", "period": 0.05}},
      "/demods/0/sample": {"type": "demod", "rate": 100, "frequency": 1e6, "dut": {"r": 1e3, "c": 1e-10},
                           "signalfrequency": 1e-50,
                           "diobits": {"values": [2864434397]}, "triggerbits": {"values": [287454020]},
                           "auxin": [0.3, -0.7]},
      "/auxins/0/sample": {"type": "auxin", "rate": 100, "amplitude": 2, "signalfrequency": 0.0001},
      "/auxins/1/sample": {"type": "auxin", "rate": 100, "amplitude": 0.1, "shape": "square", "signalfrequency": 0.0001},
      "/dios/0/input": {"type": "dio", "rate": 100, "diobits": {"values": [3282432015]}}
    }
  }]
})";

// Runs a program to its end, passing its output through; its exit code.
int run(const Texts& args) {
  test::PipedProcess program(args);
  for (const std::string& line : program.readLinesToEnd(std::chrono::seconds(120))) std::printf("%s\n", line.c_str());
  return program.wait();
}

// The release this tree builds, as the C API reports it: "major.minor" in two digits each, and
// packed in decimal; and the commit the build recorded.
TEST(CapiClient, FunctionsWithoutAServer) {
  TempDirectory dir;
  const Revision build;
  char version[8];
  std::snprintf(version, sizeof version, "%02u.%02u", static_cast<unsigned>(build.major),
                static_cast<unsigned>(build.minor));
  const std::uint64_t packed = build.major * 10000000 + build.minor * 100000 + build.build;
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "offline", dir.path().string(), version, std::to_string(packed),
                 CAPI_BUILD_COMMIT}),
            0);
}

TEST(CapiClient, SessionAgainstTheSimulatedServer) {
  test::SimServerProcess server(kScenario);
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "online", std::to_string(server.port())}), 0);
}

TEST(CapiClient, CtypesSeesTheHeadersLayoutsAndTexts) {
  test::SimServerProcess server(kScenario);
  TempDirectory dir;
  // A library built with AddressSanitizer needs its run-time loaded first into the interpreter.
  const std::string preload = CAPI_PRELOAD;
  ScopedEnvironment ldPreload("LD_PRELOAD", preload.empty() ? std::nullopt : std::optional<std::string>(preload));
  ScopedEnvironment asan("ASAN_OPTIONS", std::string("detect_leaks=0"));
  EXPECT_EQ(run({"/usr/bin/python3", CAPI_CTYPES_SCRIPT, CAPI_LIBRARY, std::to_string(server.port()),
                 dir.path().string()}),
            0);
}

// Runs a program to its end; its output lines and exit code.
std::pair<Texts, int> capture(const Texts& args) {
  test::PipedProcess program(args);
  Texts lines = program.readLinesToEnd(std::chrono::seconds(180));
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return {lines, program.wait()};
}

TEST(CapiClient, AnAwgModuleCompilesAndUploadsAProgram) {
  test::SimServerProcess server(R"({"devices": [
      {"id": "dev8001", "type": "KORAX8", "profile": false, "awg": {"fifoplay": true}}]})");
  TempDirectory dir;
  const auto [lines, code] = capture({CAPI_CLIENT_PROGRAM, "awg", std::to_string(server.port()), dir.path().string()});
  ASSERT_EQ(code, 0);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back().rfind("checksum ", 0), 0u);
  const std::string checksum = lines.back().substr(9);

  const std::string image = (dir.path() / "awg" / "elf" / "dev8001_0_awg_default.elf").string();
  const auto [header, readelf] = capture({"/usr/bin/readelf", "-h", image});
  EXPECT_EQ(readelf, 0);
  EXPECT_NE(std::find(header.begin(), header.end(), "  Class:                             ELF32"), header.end());
  // The checksum the module reports is the one of the CRC catalogue, as Python computes it.
  const auto [crc, python] = capture({"/usr/bin/python3", "-c",
                                      "import binascii, sys; print(binascii.crc_hqx(open(sys.argv[1], 'rb').read(), 0xFFFF))",
                                      image});
  EXPECT_EQ(python, 0);
  EXPECT_EQ(crc, Texts{checksum});
}

TEST(CapiClient, QuantumAnalyzerResultsAreWalkedThroughOneModuleEvent) {
  test::SimServerProcess server(R"({"devices": [{"id": "dev8001", "type": "TRVQA2", "profile": false,
      "nodes": {"/qas/0/result/data/0/wave": {"type": "vectorstream", "period": 0.05, "length": 16}}}]})");
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "qaevents", std::to_string(server.port())}), 0);
}

// Through the shared library; the points themselves are compared with the framework's read in
// sweep_read_test.cpp, where the same client runs inside the test program.
TEST(CapiClient, ASweepIsReadThroughModuleEvents) {
  test::SimServerProcess server(test::dutSweepScenario("dev8001"));
  TempDirectory dir;
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "sweep", std::to_string(server.port()), (dir.path() / "sweeps.txt").string()}),
            0);
}

// The sweep's progress read through the library while the sweep runs.
TEST(CapiClient, ASweepsProgressIsReadWhileItRuns) {
  test::SimServerProcess server(test::dutSweepScenario("dev8001"));
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "progress", std::to_string(server.port())}), 0);
}

// An endless sweep driven through the library: unsubscribed, read by path, finished and saved.
TEST(CapiClient, AnEndlessSweepIsUnsubscribedReadFinishedAndSaved) {
  test::SimServerProcess server(test::dutSweepScenario("dev8001"));
  TempDirectory dir;
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "endless", std::to_string(server.port()), dir.path().string()}), 0);
}

// A trigger forced through the library on a data-acquisition module that would never trigger:
// its device streams demodulator samples of amplitude 0.1 V, with the nodes a data-acquisition
// module reads of the device and beside the stream.
TEST(CapiClient, ADataAcquisitionTakesATriggerForcedThroughTheLibrary) {
  test::SimServerProcess server(R"({"devices": [{"id": "dev8001", "type": "KORAX8", "profile": false,
      "nodes": {"/system/properties/maxdemodrate": 14000000.0,
                "/demods/0/sample": {"type": "demod", "rate": 2000, "amplitude": 0.1},
                "/demods/0/rate": 2000.0, "/demods/0/timeconstant": 0.0001, "/demods/0/order": 1}}]})");
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "trigger", std::to_string(server.port())}), 0);
}

// The options that make a simulated server answer discovery on the ports the library asks.
const Texts kDiscoveryPorts = {"--discovery-port", "8019", "--discovery-port", "8017", "--discovery-port", "8018"};

TEST(CapiClient, FindAllInANamespaceOfItsOwn) {
  if (const std::string why = test::enterLoopbackOnlyNamespace(); !why.empty()) GTEST_SKIP() << "Skipped: " << why;
  test::SimServerProcess server(R"({"devices": [
      {"id": "dev8001", "type": "KORAX8", "profile": false},
      {"id": "dev10", "type": "TRVQA2", "profile": false},
      {"id": "dev2", "type": "HOLVA", "profile": false}]})",
                                0, kDiscoveryPorts);
  EXPECT_EQ(run({CAPI_CLIENT_PROGRAM, "findall"}), 0);
}

// One device found by discovery on one server of this host and then, on the same handle, on
// another that took the first one's place: the second find answers what the second server
// reports, as a property and in the description.
TEST(CapiClient, AFindAnswersWhatTheServerFoundLastReports) {
  if (const std::string why = test::enterLoopbackOnlyNamespace(); !why.empty()) GTEST_SKIP() << "Skipped: " << why;
  test::PipedProcess client({CAPI_CLIENT_PROGRAM, "findagain", "dev8001"});
  std::optional<test::SimServerProcess> server;
  for (const std::string type : {"KORAX8", "HOLVA"}) {
    SCOPED_TRACE(type);
    // The first server ends before the next one starts: both answer on the same ports.
    server.reset();
    server.emplace(R"({"devices": [{"id": "dev8001", "type": ")" + type + R"(", "profile": false}]})", 0,
                   kDiscoveryPorts);
    client.write("find\n");
    EXPECT_EQ(client.readLine(std::chrono::seconds(60)), "DEV8001 " + type + " " + type)
        << "device id, device type as a property and in the description";
  }
  client.closeInput();
  for (const std::string& line : client.readLinesToEnd(std::chrono::seconds(60))) std::printf("%s\n", line.c_str());
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace orvane
