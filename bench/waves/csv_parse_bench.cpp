// Reading text waveform files through the waveform file reader against a plain loop that reads the
// same file and converts every number in it with strtod, in the same run, for every layout the
// reader knows: plain tables of one and of two channels, a channel written as one long line, raw
// sample words, inline and whole-line comments, white space around every value, time-value blocks
// and time columns; and a plain table of one column read as a pipe is, its text held. The files are
// written once before the runs and removed after them; the ratio of the two rates is printed for
// each.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A sample in [-1, 1] of channel `column` at row `row`, as a waveform export writes it.
double sample(std::size_t row, std::size_t column) {
  return std::sin(2.0 * 3.141592653589793 * static_cast<double>(row) / 977.0 + static_cast<double>(column));
}

// The time of row `row` at 2.4 GSa/s.
double time(std::size_t row) { return static_cast<double>(row) / 2.4e9; }

// One layout of a generated file: `rows` rows written by `write`, each giving `values` numbers to a
// strtod loop, of which `samples` are samples of the waveform.
struct Layout {
  const char* name;
  std::size_t rows;
  std::size_t values;
  std::size_t samples;
  // The text in front of the rows.
  const char* head;
  // Writes row `row` into `out`, at most 128 characters.
  std::function<int(char* out, std::size_t row)> write;
};

// A file written in a layout.
struct TextFile {
  Layout layout;
  fs::path path;
  std::uintmax_t bytes = 0;
};

std::vector<Layout> layouts() {
  return {
      {"two_columns", 1000000, 2, 2, "",
       [](char* out, std::size_t row) { return std::sprintf(out, "%.6f,%.6f\n", sample(row, 0), sample(row, 1)); }},
      {"one_column", 10000000, 1, 1, "",
       [](char* out, std::size_t row) { return std::sprintf(out, "%.6f\n", sample(row, 0)); }},
      {"one_line", 2000000, 1, 1, "",
       [](char* out, std::size_t row) {
         return std::sprintf(out, row + 1 < 2000000 ? "%.6f," : "%.6f\n", sample(row, 0));
       }},
      {"raw_words", 4000000, 1, 1, "",
       [](char* out, std::size_t row) { return std::sprintf(out, "%d\n", static_cast<int>(row % 65536)); }},
      {"comments", 1000000, 2, 2, "% exported waveform\n",
       [](char* out, std::size_t row) {
         const int n = row % 16 == 0 ? std::sprintf(out, "%% block %zu\n", row / 16) : 0;
         return n + std::sprintf(out + n, "%.6f, %.6f %% note\n", sample(row, 0), sample(row, 1));
       }},
      {"white_space", 1000000, 2, 2, "",
       [](char* out, std::size_t row) {
         return std::sprintf(out, " \t%.6f ,\t %.6f \r\n", sample(row, 0), sample(row, 1));
       }},
      {"time_value", 2000000, 2, 1, "% Time (s), Value\n",
       [](char* out, std::size_t row) { return std::sprintf(out, "%.10g,%.6f\n", time(row), sample(row, 0)); }},
      {"time_columns", 1000000, 3, 2, "% Time (s),a,b\n",
       [](char* out, std::size_t row) {
         return std::sprintf(out, "%.10g,%.6f,%.6f\n", time(row), sample(row, 0), sample(row, 1));
       }},
  };
}

TextFile writeFile(const Layout& layout) {
  TextFile file{layout, fs::temp_directory_path() /
                            ("bench-csv-" + std::to_string(::getpid()) + "-" + layout.name + ".csv")};
  std::ofstream out(file.path, std::ios::binary);
  out << layout.head;
  char row[256];
  for (std::size_t i = 0; i < layout.rows; ++i) out.write(row, layout.write(row, i));
  out.close();
  file.bytes = fs::file_size(file.path);
  return file;
}

void BM_ReadCsv(benchmark::State& state, const TextFile* file) {
  // Device code 2: raw words of 18 bits.
  const DeviceConstants constants = getDeviceConstants(2);
  for (auto _ : state) {
    Waveform w("w", WaveformKind::TextFile, &constants);
    w.file = std::make_shared<Waveform::File>();
    w.file->path = file->path.string();
    readCsvWaveform(w, 2);
    if (w.signal.samples.size() != file->layout.rows * file->layout.samples) state.SkipWithError("wrong sample count");
    benchmark::DoNotOptimize(w.signal.samples.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

// The same read of a file that cannot be read twice (a pipe), whose text the reader holds: every
// pass takes it from memory.
void BM_ReadCsvHeld(benchmark::State& state, const TextFile* file) {
  const DeviceConstants constants = getDeviceConstants(2);
  std::ifstream in(file->path, std::ios::binary);
  const auto text =
      std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    Waveform w("w", WaveformKind::TextFile, &constants);
    w.file = std::make_shared<Waveform::File>();
    w.file->path = file->path.string();
    w.file->text = text;
    readCsvWaveform(w, 2);
    if (w.signal.samples.size() != file->layout.rows * file->layout.samples) state.SkipWithError("wrong sample count");
    benchmark::DoNotOptimize(w.signal.samples.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

// Reads the whole file and converts every number in it, skipping the characters between them.
void BM_PlainStrtod(benchmark::State& state, const TextFile* file) {
  for (auto _ : state) {
    std::ifstream in(file->path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> values;
    values.reserve(file->layout.rows * file->layout.values);
    const char* p = text.c_str() + std::char_traits<char>::length(file->layout.head);
    const char* const end = text.c_str() + text.size();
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
    if (values.size() < file->layout.rows * file->layout.values) state.SkipWithError("wrong value count");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

std::string runName(const char* benchmark, const TextFile& file) {
  return std::string(benchmark) + "/" + file.layout.name + "/iterations:3";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<TextFile> texts;
  for (const Layout& layout : layouts()) texts.push_back(writeFile(layout));
  for (const TextFile& file : texts) {
    const std::string name = file.layout.name;
    benchmark::RegisterBenchmark(("BM_PlainStrtod/" + name).c_str(), BM_PlainStrtod, &file)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("BM_ReadCsv/" + name).c_str(), BM_ReadCsv, &file)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    // The common layout read as a pipe is: its text held.
    if (name == "one_column") {
      benchmark::RegisterBenchmark(("BM_ReadCsvHeld/" + name).c_str(), BM_ReadCsvHeld, &file)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const TextFile& file : texts) {
    const auto ratio = reporter.ratio(runName("BM_ReadCsv", file), runName("BM_PlainStrtod", file));
    if (ratio) {
      std::cout << file.layout.name << " (" << file.bytes / 1e6 << " MB): reader rate / strtod loop rate " << *ratio
                << " (goal: at least 0.3)\n";
    }
    if (const auto held = reporter.ratio(runName("BM_ReadCsvHeld", file), runName("BM_ReadCsv", file))) {
      std::cout << file.layout.name << ": rate of its text held / rate of the file " << *held << "\n";
    }
    std::error_code ec;
    fs::remove(file.path, ec);
  }
  benchmark::Shutdown();
  return 0;
}
