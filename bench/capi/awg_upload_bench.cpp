// The AWG module's image upload against a plain vector write of the same bytes, through the C
// interface on the same simserver in the same run:
//
// - upload: "elf/upload" of a 256 MiB image (revision check, file read, checksum, transfer and
//   the wait for the device to take it) against vqAPISetVector of the image's bytes to the same
//   node. Goal: the upload keeps at least 0.8 of the plain write's rate.
//
// The two alternate within one run, against one simserver; the ratio of their mean rates is
// printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <orvane/vqapi.h>

#include "simserver_process.hpp"
#include "../ratio_reporter.hpp"

namespace {

constexpr std::uintmax_t kImageBytes = std::uintmax_t{1} << 28;
const char* const kImageNode = "/dev8001/awgs/0/elf/data";

orvane::test::SimServerProcess& server() {
  static orvane::test::SimServerProcess process(R"({"devices": [{"id": "dev8001", "type": "KORAX8",
      "profile": false, "awg": {"fifoplay": true}}]})");
  return process;
}

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("awg-upload-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return path;
}

// One connection with an AWG module on dev8001 whose folder is folder().
struct AwgClient {
  VQConnectionProxy* handle = nullptr;
  std::uint64_t module = 0;

  AwgClient() {
    vqAPIInit(&handle);
    vqAPIConnectEx(handle, "127.0.0.1", server().port(), VQ_API_LEVEL6, nullptr);
    vqAPIModCreate(handle, &module, "awgModule");
    vqAPIModSetString(handle, module, "directory", folder().c_str());
    vqAPIModSetString(handle, module, "device", "dev8001");
    vqAPIModExecute(handle, module);
  }
  ~AwgClient() {
    vqAPIModClear(handle, module);
    vqAPIDisconnect(handle);
    vqAPIDestroy(handle);
  }
  std::int64_t integer(const char* path) {
    std::int64_t value = 0;
    vqAPIModGetInteger(handle, module, path, &value);
    return value;
  }
  std::string text(const char* path) {
    char buffer[4096] = {0};
    std::uint32_t length = 0;
    vqAPIModGetString(handle, module, path, buffer, &length, sizeof buffer);
    return buffer;
  }
  // Waits until the requested action has ended (its request reads 0 or empty again and no
  // upload runs).
  void waitForAction() {
    while (integer("elf/upload") != 0 || !text("compiler/sourcestring").empty() || integer("elf/status") == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// A compiled image padded with zeros to 256 MiB, named "big.elf" for the module's device.
const std::filesystem::path& bigImage() {
  static const std::filesystem::path path = [] {
    AwgClient client;
    vqAPIModSetIntegerData(client.handle, client.module, "compiler/upload", 0);
    vqAPIModSetString(client.handle, client.module, "elf/file", "small.elf");
    vqAPIModSetString(client.handle, client.module, "compiler/sourcestring", "waitWave();");
    client.waitForAction();
    const auto elf = folder() / "awg" / "elf";
    std::filesystem::copy_file(elf / "dev8001_0_small.elf", elf / "dev8001_0_big.elf",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(elf / "dev8001_0_big.elf", kImageBytes);
    return elf / "dev8001_0_big.elf";
  }();
  return path;
}

// The rate of `transfer`, in bytes per second of the image.
template <class Transfer>
double rateOf(Transfer&& transfer) {
  const auto start = std::chrono::steady_clock::now();
  transfer();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(kImageBytes) / took.count();
}

// Both transfers by turns, so that a change of the machine's load falls on both alike.
void BM_UploadAgainstPlainWrite(benchmark::State& state) {
  bigImage();
  std::ifstream in(bigImage(), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AwgClient client;
  vqAPIModSetString(client.handle, client.module, "elf/file", "big.elf");
  double upload = 0;
  double plain = 0;
  for (auto _ : state) {
    upload += rateOf([&] {
      vqAPIModSetIntegerData(client.handle, client.module, "elf/upload", 1);
      client.waitForAction();
    });
    if (client.integer("elf/status") != 0) state.SkipWithError("upload failed");
    plain += rateOf([&] {
      const std::uint64_t words = bytes.size() / 4;
      if (vqAPISetVector(client.handle, kImageNode, bytes.data(), VQ_VECTOR_ELEMENT_TYPE_UINT32, words) != 0) {
        state.SkipWithError("vector write failed");
      }
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["upload_bytes_per_second"] = upload / n;
  state.counters["plain_bytes_per_second"] = plain / n;
  state.counters["ratio"] = upload / plain;
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * state.iterations() * kImageBytes));
}
BENCHMARK(BM_UploadAgainstPlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("ratio");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto value = reporter.value("BM_UploadAgainstPlainWrite/iterations:3/real_time", "ratio")) {
    std::cout << "image upload / plain vector write, bytes per second: " << *value << " (goal >= 0.8)\n";
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(folder());
  return 0;
}
