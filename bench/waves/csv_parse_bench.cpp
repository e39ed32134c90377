// Reading CSV waveform files through the waveform file reader against a plain loop that reads
// the same file and converts every number with strtod, in the same run: two channels of 10^6
// rows and one column of 10^7 values. The files are written once before the runs and removed
// after them.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::sequencer;

// One generated CSV file: `rows` lines of `columns` comma-separated samples in [-1, 1] with six
// decimals, as a waveform export writes them.
struct CsvFile {
  const char* name;
  std::size_t rows;
  std::size_t columns;
  fs::path path;
  std::uintmax_t bytes = 0;
};

CsvFile files[] = {
    {"two_columns", 1000000, 2, {}},
    {"one_column", 10000000, 1, {}},
};

void writeCsv(CsvFile& file) {
  file.path = fs::temp_directory_path() / ("bench-csv-" + std::to_string(::getpid()) + "-" + file.name + ".csv");
  std::ofstream out(file.path, std::ios::binary);
  char cell[32];
  for (std::size_t row = 0; row < file.rows; ++row) {
    for (std::size_t column = 0; column < file.columns; ++column) {
      const double phase = 2.0 * 3.141592653589793 * static_cast<double>(row) / 977.0 + static_cast<double>(column);
      const int n = std::snprintf(cell, sizeof cell, column + 1 < file.columns ? "%.6f," : "%.6f\n", std::sin(phase));
      out.write(cell, n);
    }
  }
  out.close();
  file.bytes = fs::file_size(file.path);
}

void BM_ReadCsv(benchmark::State& state, const CsvFile* file) {
  const DeviceConstants constants = getDeviceConstants(2);
  for (auto _ : state) {
    Waveform w("w", WaveformKind::TextFile, &constants);
    w.file = std::make_shared<Waveform::File>();
    w.file->path = file->path.string();
    readCsvWaveform(w, 2);
    if (w.signal.samples.size() != file->rows * file->columns) state.SkipWithError("wrong sample count");
    benchmark::DoNotOptimize(w.signal.samples.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

// Reads the whole file and converts every number in it, skipping the separators between them.
void BM_PlainStrtod(benchmark::State& state, const CsvFile* file) {
  for (auto _ : state) {
    std::ifstream in(file->path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> values;
    values.reserve(file->rows * file->columns);
    const char* p = text.c_str();
    const char* const end = p + text.size();
    while (p < end) {
      char* next = nullptr;
      const double value = std::strtod(p, &next);
      if (next == p) {
        ++p;
        continue;
      }
      values.push_back(value);
      p = next;
    }
    if (values.size() != file->rows * file->columns) state.SkipWithError("wrong value count");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

std::string runName(const char* benchmark, const CsvFile& file) {
  return std::string(benchmark) + "/" + file.name + "/iterations:3";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (CsvFile& file : files) {
    writeCsv(file);
    benchmark::RegisterBenchmark((std::string("BM_PlainStrtod/") + file.name).c_str(), BM_PlainStrtod, &file)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_ReadCsv/") + file.name).c_str(), BM_ReadCsv, &file)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const CsvFile& file : files) {
    const auto ratio = reporter.ratio(runName("BM_ReadCsv", file), runName("BM_PlainStrtod", file));
    if (ratio) {
      std::cout << file.name << " (" << file.bytes / 1e6 << " MB): reader rate / strtod loop rate " << *ratio
                << " (goal: at least 0.3)\n";
    }
    std::error_code ec;
    fs::remove(file.path, ec);
  }
  benchmark::Shutdown();
  return 0;
}
