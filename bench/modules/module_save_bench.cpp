// A whole save of a module's results through save/save (copy of the result tree, queueing, the
// save thread, the dispatch and the write) against a direct call of the same writer on the same
// tree, in the same run: a demodulator node of 10^6 samples, in MAT and in HDF5. The goal for
// both ratios is at least 0.8. Both sides are measured after one save that is not timed, as saves
// that follow one another: the copy of the result tree that a whole save takes (the module goes
// on changing its results while the copy is written) reuses the storage of the copy before it.
// The first copy, into fresh memory, is measured on its own beside them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "../ratio_reporter.hpp"
#include "device/device_type.hpp"
#include "device/read_device_type.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "mat/mat_interface.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSamples = 1000000;

// The results every run saves: one demodulator node of kSamples samples in one chunk.
const CoreNodeTree& results() {
  static const CoreNodeTree tree = [] {
    auto node = std::make_shared<vqData<CoreDemodSample>>(true);
    node->setName("/dev8001/demods/0/sample");
    node->setModuleNode(true);
    auto chunk = std::make_shared<vqDataChunk<CoreDemodSample>>();
    chunk->data.resize(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
      CoreDemodSample& s = chunk->data[i];
      s.timestamp = 1000 + i;
      s.x = static_cast<double>(i) * 1e-6;
      s.y = -s.x;
      s.frequency = 1e6;
      s.phase = 0.25;
    }
    chunk->header->createdTimestamp = 1;
    node->chunks().push_back(chunk);
    CoreNodeTree made;
    made["/dev8001/demods/0/sample"] = node;
    return made;
  }();
  return tree;
}

// A module whose results are the tree above, saved through its ModuleSave.
class SaveBenchModule final : public BasicCoreModule {
 public:
  SaveBenchModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory)
      : BasicCoreModule("saveBenchModule", carrier, session, directory, ""),
        saving(*this, carrier, extraPath, baseDirectory, "bench", "bench") {}
  ~SaveBenchModule() override { stop(); }

  ModuleSave saving;

 private:
  void onStart() override { saving.start(*this); }
  void run() override {
    handleRequests();
    saving.update(results(), deviceType_);
    waitForRequests(std::chrono::milliseconds(100));
  }
  double doProgress() override { return 1.0; }

  LazyDeviceType deviceType_{DeviceType()};
};

// A save directory of its own, emptied between iterations so the disk never fills.
struct Folder {
  Folder() : path(fs::temp_directory_path() / ("orvane-save-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  void empty() const {
    for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
  }
  fs::path path;
};

void BM_WholeSave(benchmark::State& state) {
  const auto format = static_cast<std::int64_t>(state.range(0));
  Folder folder;
  threading::ExceptionCarrier carrier{8};
  ClientSession session{"127.0.0.1", 8004, VQ_API_LEVEL6};
  auto module = std::make_shared<SaveBenchModule>(carrier, session, folder.path.string());
  module->start();
  module->set("/saveBenchModule/save/fileformat", format);
  results();
  const auto save = [&] {
    module->set("/saveBenchModule/save/save", std::int64_t{1});
    while (module->getInt("/saveBenchModule/save/save") != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  // Saves that follow one another are measured: the first one has no earlier copy to reuse.
  save();
  folder.empty();
  for (auto _ : state) {
    save();
    state.PauseTiming();
    folder.empty();
    state.ResumeTiming();
  }
  module->stop();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_WholeSave)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CopyResults(benchmark::State& state) {
  results();
  for (auto _ : state) {
    CoreNodeTree copy;
    copyNodeTree(results(), copy);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_CopyResults)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DirectWriter(benchmark::State& state) {
  const auto format = state.range(0);
  Folder folder;
  results();
  const auto write = [&] {
    if (format == 0) {
      MATInterface(folder.path.string(), "bench", 0, 0).save(results());
    } else {
      HDF5Interface(folder.path.string(), "bench", 0, "bench", std::make_unique<DeviceType>(), 0, false, 0)
          .write(results());
    }
  };
  write();
  folder.empty();
  for (auto _ : state) {
    write();
    state.PauseTiming();
    folder.empty();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_DirectWriter)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [format, arg] : {std::pair{"MAT", "0"}, std::pair{"HDF5", "4"}}) {
    const std::string suffix = std::string("/") + arg + "/iterations:3/real_time";
    if (const auto ratio = reporter.ratio("BM_WholeSave" + suffix, "BM_DirectWriter" + suffix)) {
      std::cout << format << " samples per second, whole save through save/save / direct writer: " << *ratio
                << " (goal >= 0.8)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
