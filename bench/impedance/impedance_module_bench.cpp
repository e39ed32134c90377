// The impedance module against the simulated data server, each compared with a plain baseline
// in the same run:
// - one compensation step (a short on a PZ instrument, one condition) against the sweep the
//   module's internal sweeper runs for it, with the same settings, plus the fixed pause the
//   module waits before every sweep (goal: the step's overhead at most 5 %, a ratio of at least
//   0.95);
// - what a user waits for when loading the largest compensation (36 traces of 1500 points)
//   from its file: the module's whole "load" (the command set, the file read and parsed, the
//   calibration image built and uploaded, the command reported done) against the same read,
//   parse, image and setVector done directly, both in one run with their order alternating
//   (goal: at least 0.8), and as two runs one after the other;
// - the module's upload of that image alone, built beforehand, against a
//   ClientSession::setVector of the same bytes (the module's upload is that setVector with a
//   cancel check), alternating and one run after the other, and the module's load against the
//   plain setVector alone, which leaves the reading and parsing of the 10 MB text to the module.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../ratio_reporter.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "foundation/vector_element_type.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"
#include "modules/impedance/module/calib_upload.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::int64_t kPoints = 21;
constexpr auto kPauseBeforeSweep = 500ms;

std::string scenario() {
  std::ifstream in(IMPEDANCE_SCENARIO);
  json doc = json::parse(in);
  for (json& device : doc["devices"]) {
    const std::string oscillator = std::string("/").append(device["id"].get<std::string>()).append("/oscs/0/freq");
    json& n = device["nodes"];
    n["/imps/0/sample"] = {{"type", "impedance"}, {"rate", 2000}, {"oscillator", oscillator}, {"reference", "impedance"}};
    n["/demods/0/sample"] = {{"type", "demod"}, {"rate", 2000}, {"oscillator", oscillator}, {"reference", "voltage"}};
    n["/demods/1/sample"] = {{"type", "demod"}, {"rate", 2000}, {"oscillator", oscillator}, {"reference", "current"}};
    n["/demods/0/timeconstant"] = 0.0001;
    n["/demods/1/timeconstant"] = 0.0001;
    n["/imps/0/voltage/demodselect"] = 0;
    n["/imps/0/current/demodselect"] = 1;
    n["/imps/0/voltage/invert"] = 0;
    n["/imps/0/current/invert"] = 0;
    n["/imps/0/mode"] = 0;
    n["/sigins/0/on"] = 1;
  }
  return doc.dump();
}

test::SimServerProcess& server() {
  static test::SimServerProcess process(scenario());
  return process;
}

ClientSession& connected(std::unique_ptr<ClientSession>& session) {
  if (!session) {
    session = std::make_unique<ClientSession>("127.0.0.1", server().port(), VQ_API_LEVEL6);
    session->connect();
  }
  return *session;
}

fs::path folder() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("bench-impedance-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

void BM_CompensationStep(benchmark::State& state) {
  std::unique_ptr<ClientSession> session;
  threading::ExceptionCarrier carrier(8);
  const auto module = createModule(MODULE_TYPE_IMPEDANCE_MODULE, carrier, connected(session), folder().string(), "");
  connected(session).setString("/sim/impedance/reference", "dev5001 short");
  module->set("impedanceModule/device", std::string("dev5001"));
  module->set("impedanceModule/mode", std::int64_t{1});
  module->set("impedanceModule/freq/start", 100.0);
  module->set("impedanceModule/freq/stop", 1e5);
  module->set("impedanceModule/freq/samplecount", kPoints);
  module->execute();
  const auto step = [&] {
    module->set("impedanceModule/step", std::int64_t{0});
    module->set("impedanceModule/calibrate", std::int64_t{1});
    while (module->getInt("impedanceModule/calibrate") != 0) std::this_thread::sleep_for(1ms);
    if (module->getInt("impedanceModule/status") != 1) state.SkipWithError("the step failed");
  };
  step();  // the first step also starts the sweeper and subscribes it: not timed
  for (auto _ : state) step();
  module->stop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompensationStep)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The internal sweeper's sweep for that step, with the module's settings, plus its pause.
void BM_SweepAndPause(benchmark::State& state) {
  std::unique_ptr<ClientSession> session;
  threading::ExceptionCarrier carrier(8);
  connected(session).setString("/sim/impedance/reference", "dev5001 short");
  const auto sweeper = createModule(MODULE_TYPE_SWEEP, carrier, connected(session), "", "");
  sweeper->set("sweep/device", std::string("dev5001"));
  sweeper->set("sweep/gridnode", std::string("oscs/0/freq"));
  sweeper->set("sweep/start", 100.0);
  sweeper->set("sweep/stop", 1e5);
  sweeper->set("sweep/samplecount", kPoints);
  sweeper->set("sweep/loopcount", std::int64_t{1});
  sweeper->set("sweep/xmapping", std::int64_t{1});
  sweeper->set("sweep/maxbandwidth", 10.0);
  sweeper->set("sweep/omegasuppression", 160.0);
  sweeper->set("sweep/settling/time", 0.001);
  sweeper->set("sweep/settling/inaccuracy", 4.5e-5);
  sweeper->set("sweep/averaging/tc", 20.0);
  sweeper->set("sweep/averaging/sample", std::int64_t{20});
  sweeper->set("sweep/averaging/time", 0.1);
  for (const char* node : {"/dev5001/imps/0/sample", "/dev5001/demods/0/sample", "/dev5001/demods/1/sample"}) {
    sweeper->subscribe(node);
  }
  const auto sweep = [&] {
    std::this_thread::sleep_for(kPauseBeforeSweep);
    sweeper->execute();
    while (!sweeper->finished()) std::this_thread::sleep_for(1ms);
  };
  sweep();  // as the step's first: not timed
  for (auto _ : state) sweep();
  sweeper->stop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SweepAndPause)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The largest compensation: 36 conditions of 1500 points, as a file and as its image.
struct LargestCompensation {
  std::vector<std::uint8_t> text;
  std::vector<std::uint8_t> image;
};
const LargestCompensation& largest() {
  static const LargestCompensation compensation = [] {
    CalibData data;
    data.device = "dev5001";
    data.mode = CALIB_MODE_SL;
    data.start = 80;
    data.stop = 1e7;
    data.points = 1500;
    data.setDefaultFreqLimits();
    for (int t = 0; t < 36; ++t) {
      CalibTrace trace(1500);
      for (std::size_t j = 0; j < 1500; ++j) {
        trace.frequency[j] = 80 * std::pow(1e7 / 80, static_cast<double>(j) / 1499);
        for (auto& list : trace.stepValues) list[j] = {1000.0 + static_cast<double>(j), -static_cast<double>(t)};
      }
      trace.currentRanges = {0.01f};
      trace.voltageRanges = {3.0f};
      data.traces.push_back(trace);
    }
    LargestCompensation c;
    writeCalibTraceJSON(data, c.text);
    writeCalibBinaryData(data, c.image);
    return c;
  }();
  return compensation;
}

constexpr const char* kUserImageNode = "/dev5001/raw/impedance/calib/user/binarydata";

// Every side starts alike: the server's record of earlier uploads is dropped and one untimed
// upload of the image has set up the buffers of this connection on both ends (the first large
// upload into a fresh process costs several times a later one).
void warmUp(ClientSession& session) {
  session.setInt("/sim/requests/reset", 1);
  const std::vector<std::uint8_t>& image = largest().image;
  session.setVector(kUserImageNode, image.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, image.size());
}

void writeLargestFile() {
  std::ofstream(folder() / "largest.cal", std::ios::binary)
      .write(reinterpret_cast<const char*>(largest().text.data()), static_cast<std::streamsize>(largest().text.size()));
}

// Runs `ours` and `plain` once in every iteration, their order alternating, each timed on its
// own, so that what a loaded machine or a warming process does to one side it does to the
// other; the server's record of uploads is dropped off the clock after each pair. Returns the
// rate of `ours` over the rate of `plain`, and reports each side's milliseconds per run
// ("ours_ms", "plain_ms").
template <class Ours, class Plain>
double alternating(benchmark::State& state, ClientSession& session, const Ours& ours, const Plain& plain) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{};
  Clock::duration plainTime{};
  const auto timed = [](Clock::duration& sum, const auto& work) {
    const auto start = Clock::now();
    work();
    sum += Clock::now() - start;
  };
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      timed(oursTime, ours);
      timed(plainTime, plain);
    } else {
      timed(plainTime, plain);
      timed(oursTime, ours);
    }
    oursFirst = !oursFirst;
    state.PauseTiming();
    session.setInt("/sim/requests/reset", 1);  // the server keeps no pile of images
    state.ResumeTiming();
  }
  const auto perIteration = [&](Clock::duration sum) {
    return std::chrono::duration<double, std::milli>(sum).count() / static_cast<double>(state.iterations());
  };
  state.counters["ours_ms"] = perIteration(oursTime);
  state.counters["plain_ms"] = perIteration(plainTime);
  return std::chrono::duration<double>(plainTime).count() / std::chrono::duration<double>(oursTime).count();
}

// An impedance module ready to load "largest.cal" from the benchmark's folder.
class LoadingModule {
 public:
  LoadingModule() {
    writeLargestFile();
    module_ = createModule(MODULE_TYPE_IMPEDANCE_MODULE, carrier_, connected(session_), folder().string(), "");
    module_->set("impedanceModule/device", std::string("dev5001"));
    module_->set("impedanceModule/path", folder().string());
    module_->set("impedanceModule/filename", std::string("largest"));
    module_->execute();
    // The module's session belongs to its thread: warm up over a connection of its own.
    std::unique_ptr<ClientSession> other;
    warmUp(connected(other));
  }
  ~LoadingModule() { module_->stop(); }
  LoadingModule(const LoadingModule&) = delete;
  LoadingModule& operator=(const LoadingModule&) = delete;

  // The "load" command as a client gives it: set, then wait until the module reports it done.
  void load() {
    module_->set("impedanceModule/load", std::int64_t{1});
    while (module_->getInt("impedanceModule/load") != 0) std::this_thread::sleep_for(1ms);
  }
  bool loaded() {
    return module_->getString("impedanceModule/message").find("Successfully loaded") != std::string::npos;
  }

 private:
  std::unique_ptr<ClientSession> session_;
  threading::ExceptionCarrier carrier_{8};
  std::shared_ptr<CoreModule> module_;
};

// The module's load done directly, on the caller's thread: the file read and parsed, the image
// written and set.
void loadDirectly(ClientSession& session) {
  std::ifstream in(folder() / "largest.cal", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  CalibData data;
  parseCalibTraceJSON(data, bytes, "dev5001");
  std::vector<std::uint8_t> image;
  writeCalibBinaryData(data, image);
  session.setVector(kUserImageNode, image.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, image.size());
}

void BM_ModuleLoadLargest(benchmark::State& state) {
  LoadingModule module;
  module.load();
  for (auto _ : state) module.load();
  if (!module.loaded()) state.SkipWithError("the load failed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largest().image.size()));
}
BENCHMARK(BM_ModuleLoadLargest)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both loads in every iteration, their order alternating, each timed on its own. Reports the
// ratio of the module's load rate to the direct load's as "load_ratio".
void BM_ModuleLoadBesideDirectLoad(benchmark::State& state) {
  LoadingModule module;
  std::unique_ptr<ClientSession> session;
  ClientSession& s = connected(session);
  warmUp(s);
  module.load();
  loadDirectly(s);
  state.counters["load_ratio"] = alternating(state, s, [&] { module.load(); }, [&] { loadDirectly(s); });
  if (!module.loaded()) state.SkipWithError("the load failed");
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(largest().image.size()));
}
BENCHMARK(BM_ModuleLoadBesideDirectLoad)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the module runs to upload an image: the same setVector with its cancel check.
void BM_ModuleUploadLargest(benchmark::State& state) {
  std::unique_ptr<ClientSession> session;
  ClientSession& s = connected(session);
  const std::vector<std::uint8_t>& image = largest().image;
  const std::atomic<bool> interrupt{false};
  warmUp(s);
  uploadCalibImage(s, kUserImageNode, image, interrupt);
  for (auto _ : state) uploadCalibImage(s, kUserImageNode, image, interrupt);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_ModuleUploadLargest)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainSetVector(benchmark::State& state) {
  std::unique_ptr<ClientSession> session;
  ClientSession& s = connected(session);
  const std::vector<std::uint8_t>& image = largest().image;
  warmUp(s);
  for (auto _ : state) {
    s.setVector(kUserImageNode, image.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, image.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_PlainSetVector)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both uploads in every iteration, their order alternating, each timed on its own. Reports the
// ratio of the module's upload rate to the plain setVector's as "upload_ratio".
void BM_ModuleUploadBesideSetVector(benchmark::State& state) {
  std::unique_ptr<ClientSession> session;
  ClientSession& s = connected(session);
  const std::vector<std::uint8_t>& image = largest().image;
  const std::atomic<bool> interrupt{false};
  warmUp(s);
  state.counters["upload_ratio"] = alternating(
      state, s, [&] { uploadCalibImage(s, kUserImageNode, image, interrupt); },
      [&] { s.setVector(kUserImageNode, image.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, image.size()); });
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_ModuleUploadBesideSetVector)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The module's load done directly, one run after the module's.
void BM_ParseImageAndSetVector(benchmark::State& state) {
  writeLargestFile();
  std::unique_ptr<ClientSession> session;
  ClientSession& s = connected(session);
  warmUp(s);
  for (auto _ : state) loadDirectly(s);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largest().image.size()));
}
BENCHMARK(BM_ParseImageAndSetVector)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second", {"bytes_per_second", "upload_ratio", "load_ratio"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_CompensationStep/iterations:5/real_time",
                                        "BM_SweepAndPause/iterations:5/real_time")) {
    std::printf("compensation step / sweep plus pause: %.3f (goal: at least 0.95, an overhead of at most 5 %%)\n",
                *ratio);
  }
  if (const auto ratio = reporter.value("BM_ModuleLoadBesideDirectLoad/iterations:6/real_time", "load_ratio")) {
    std::printf("largest compensation loaded by the module / read, parse, image and setVector, alternating: %.2f "
                "(goal: at least 0.8)\n",
                *ratio);
  }
  if (const auto ratio = reporter.value("BM_ModuleUploadBesideSetVector/iterations:20/real_time", "upload_ratio")) {
    std::printf("largest image uploaded by the module / plain setVector, alternating: %.2f\n", *ratio);
  }
  if (const auto ratio = reporter.ratio("BM_ModuleUploadLargest/iterations:20/real_time",
                                        "BM_PlainSetVector/iterations:20/real_time", "bytes_per_second")) {
    std::printf("largest image uploaded by the module / plain setVector, one run after the other: %.2f\n", *ratio);
  }
  if (const auto ratio = reporter.ratio("BM_ModuleLoadLargest/iterations:3/real_time",
                                        "BM_ParseImageAndSetVector/iterations:3/real_time", "bytes_per_second")) {
    std::printf("largest compensation loaded by the module / read, parse, image and setVector, "
                "one run after the other: %.2f\n",
                *ratio);
  }
  if (const auto ratio = reporter.ratio("BM_ModuleLoadLargest/iterations:3/real_time",
                                        "BM_PlainSetVector/iterations:20/real_time", "bytes_per_second")) {
    std::printf("largest compensation loaded by the module / plain setVector of its image: %.2f\n", *ratio);
  }
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  benchmark::Shutdown();
  return 0;
}
