// The impedance calibration formats on a full compensation (36 traces of 1500 points), each
// against a plain baseline run in the same process: the trace text against a %.8g loop, its
// reading against a strtod loop over the same text and against a plain JSON parse of it, the
// binary image against a memcpy of its size, and complex PCHIP (build and 10^6 evaluations)
// against linear interpolation.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"
#include "../ratio_reporter.hpp"

namespace {

using namespace orvane;
using C = std::complex<double>;

constexpr std::size_t kTraces = 36;
constexpr std::size_t kPoints = 1500;
constexpr std::size_t kEvaluations = 1000000;

const CalibData& compensation() {
  static const CalibData data = [] {
    CalibData d;
    d.mode = CALIB_MODE_SOL;
    d.device = "dev3001";
    d.comment = "bench";
    d.setDefaultFreqLimits();
    for (std::size_t t = 0; t < kTraces; ++t) {
      CalibTrace trace(kPoints);
      trace.voltageRanges = {0.1f * static_cast<float>(t + 1)};
      trace.currentRanges = {1e-3f};
      for (std::size_t i = 0; i < kPoints; ++i) {
        trace.frequency[i] = 1000.0 * std::pow(1e4, static_cast<double>(i) / kPoints);
        for (std::size_t list = 0; list < kCalibStepLists; ++list) {
          const double phase = 0.001 * static_cast<double>(i * (list + 1) + t);
          trace.stepValues[list][i] = C(1.0 + std::sin(phase) / 3.0, std::cos(phase) * 1e-3);
        }
      }
      d.traces.push_back(std::move(trace));
    }
    return d;
  }();
  return data;
}

const std::vector<std::uint8_t>& traceText() {
  static const std::vector<std::uint8_t> text = [] {
    std::vector<std::uint8_t> buffer;
    writeCalibTraceJSON(compensation(), buffer);
    return buffer;
  }();
  return text;
}

// Every number of the trace text, in the order the writer writes them.
std::vector<double> numbersOfText() {
  std::vector<double> numbers;
  for (const CalibTrace& t : compensation().traces) {
    numbers.insert(numbers.end(), t.frequency.begin(), t.frequency.end());
    for (const ComplexList& list : t.stepValues) {
      for (const C& v : list) {
        numbers.push_back(v.real());
        numbers.push_back(v.imag());
      }
    }
  }
  return numbers;
}

void BM_TraceTextWrite(benchmark::State& state) {
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    writeCalibTraceJSON(compensation(), buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traceText().size()));
}
BENCHMARK(BM_TraceTextWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same numbers, each with %.8g and a separator, into one buffer; counted as the same text.
void BM_PrintfLoop(benchmark::State& state) {
  const std::vector<double> numbers = numbersOfText();
  std::vector<char> buffer(numbers.size() * 24 + 1);
  for (auto _ : state) {
    char* out = buffer.data();
    for (const double v : numbers) {
      out += std::snprintf(out, 24, "%.8g", v);
      *out++ = ',';
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traceText().size()));
}
BENCHMARK(BM_PrintfLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The reader runs once untimed first: the first read in the process would otherwise also pay for
// growing the heap to what it needs.
void BM_TraceTextParse(benchmark::State& state) {
  {
    CalibData warm;
    parseCalibTraceJSON(warm, traceText(), "dev3001");
  }
  for (auto _ : state) {
    CalibData data;
    parseCalibTraceJSON(data, traceText(), "dev3001");
    if (data.traces.size() != kTraces) state.SkipWithError("traces lost");
    benchmark::DoNotOptimize(data.traces.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traceText().size()));
}
BENCHMARK(BM_TraceTextParse)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// strtod over every number of the same text, skipping what lies between them.
void BM_StrtodLoop(benchmark::State& state) {
  const std::string text(traceText().begin(), traceText().end());
  for (auto _ : state) {
    double sum = 0.0;
    const char* p = text.c_str();
    while (*p != '\0') {
      if ((*p >= '0' && *p <= '9') || *p == '-') {
        char* end = nullptr;
        sum += std::strtod(p, &end);
        p = end;
      } else {
        ++p;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traceText().size()));
}
BENCHMARK(BM_StrtodLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Seconds that `call` takes, without destroying what it returns: that happens after the clock has
// stopped.
template <class Call>
double secondsOfCall(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  benchmark::DoNotOptimize(result);
  benchmark::ClobberMemory();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(stop - start).count();
}

// The reader's call against the JSON library's plain parse call on the same text, call against
// call: what reading costs before any number is checked or any field filled. Each iteration makes
// both calls, in turn first, and times each alone; the calibration data and the document they
// return are destroyed after their clocks have stopped (destroying the document takes a fifth to
// a quarter of what parsing it does), while the reader's own document, made and freed inside its
// call, counts. Both are warmed by one untimed call, and the process keeps the memory they free
// (see main), so neither call meets pages the other handed back to the system.
void BM_TraceTextReadAgainstPlainParse(benchmark::State& state) {
  const std::string_view text(reinterpret_cast<const char*>(traceText().data()), traceText().size());
  bool failed = false;
  const auto read = [&] {
    auto data = std::make_unique<CalibData>();
    parseCalibTraceJSON(*data, traceText(), "dev3001");
    failed = failed || data->traces.size() != kTraces;
    return data;
  };
  const auto parse = [&] {
    boost::json::error_code error;
    boost::json::value document = boost::json::parse(text, error);
    failed = failed || error || !document.is_object();
    return document;
  };
  secondsOfCall(read);
  secondsOfCall(parse);
  double readSeconds = 0;
  double parseSeconds = 0;
  bool readFirst = true;
  for (auto _ : state) {
    double r = 0;
    double p = 0;
    if (readFirst) {
      r = secondsOfCall(read);
      p = secondsOfCall(parse);
    } else {
      p = secondsOfCall(parse);
      r = secondsOfCall(read);
    }
    readFirst = !readFirst;
    readSeconds += r;
    parseSeconds += p;
    state.SetIterationTime(r);
  }
  if (failed) state.SkipWithError("traces lost or text not parsed");
  const auto n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = 1e3 * readSeconds / n;
  state.counters["parse_ms"] = 1e3 * parseSeconds / n;
  state.counters["read_per_parse"] = readSeconds / parseSeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traceText().size()));
}
BENCHMARK(BM_TraceTextReadAgainstPlainParse)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

std::size_t imageSize() {
  std::vector<std::uint8_t> image;
  writeCalibBinaryData(compensation(), image);
  return image.size();
}

void BM_BinaryImage(benchmark::State& state) {
  std::vector<std::uint8_t> image;
  for (auto _ : state) {
    writeCalibBinaryData(compensation(), image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize()));
}
BENCHMARK(BM_BinaryImage)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A copy of as many bytes into a new buffer, as the image writer makes one.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::uint8_t> source(imageSize(), 0x5a);
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Queries spread over the grid, each with the interval that holds it.
struct Queries {
  std::vector<double> x;
  std::vector<std::size_t> k;
};
const Queries& queries() {
  static const Queries q = [] {
    Queries out;
    const std::vector<double>& grid = compensation().traces[0].frequency;
    for (std::size_t i = 0; i < kEvaluations; ++i) {
      const std::size_t k = 1 + (i * 7919) % (grid.size() - 1);
      out.k.push_back(k);
      out.x.push_back(grid[k - 1] + 0.37 * (grid[k] - grid[k - 1]));
    }
    return out;
  }();
  return q;
}

void BM_PchipBuildAndEvaluate(benchmark::State& state) {
  const CalibTrace& trace = compensation().traces[0];
  const ComplexList& y = trace.stepValues[CALIB_LIST_LOAD];
  const Queries& q = queries();
  for (auto _ : state) {
    ComplexPchip pchip;
    pchip.build(trace.frequency, y);
    C sum;
    for (std::size_t i = 0; i < kEvaluations; ++i) sum += pchip.interpolate(trace.frequency, y, q.k[i], q.x[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvaluations));
}
BENCHMARK(BM_PchipBuildAndEvaluate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LinearInterpolation(benchmark::State& state) {
  const CalibTrace& trace = compensation().traces[0];
  const ComplexList& y = trace.stepValues[CALIB_LIST_LOAD];
  const std::vector<double>& x = trace.frequency;
  const Queries& q = queries();
  for (auto _ : state) {
    C sum;
    for (std::size_t i = 0; i < kEvaluations; ++i) {
      const std::size_t j = q.k[i] - 1;
      const double t = (q.x[i] - x[j]) / (x[j + 1] - x[j]);
      sum += y[j] + t * (y[j + 1] - y[j]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvaluations));
}
BENCHMARK(BM_LinearInterpolation)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The allocator hands blocks above its mapping threshold, and the top of the heap beyond its
  // trim threshold, back to the kernel when they are freed, and moves those thresholds as blocks
  // come and go: whether a run pays for fresh pages would depend on which runs came before it
  // (the reader's document grows in blocks of many megabytes). Keep freed memory for reuse at
  // every size, for every run alike.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second", {"items_per_second", "read_per_parse"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto print = [&](const char* ours, const char* plain, const char* counter, const char* what, double target) {
    if (const auto ratio = reporter.ratio(ours, plain, counter)) {
      std::cout << what << ": " << *ratio << " (target >= " << target << ")\n";
    }
  };
  print("BM_TraceTextWrite/iterations:5/real_time", "BM_PrintfLoop/iterations:5/real_time", "bytes_per_second",
        "Trace text written, writer / %.8g loop", 0.5);
  print("BM_TraceTextParse/iterations:5/real_time", "BM_StrtodLoop/iterations:5/real_time", "bytes_per_second",
        "Trace text read, reader / strtod loop", 0.2);
  // A ratio of times, the reader's over the plain parse's: the target is an upper bound.
  if (const auto ratio =
          reporter.value("BM_TraceTextReadAgainstPlainParse/iterations:10/manual_time", "read_per_parse")) {
    std::cout << "Trace text read, reader call / plain JSON parse call (each call alone, the data or document "
                 "it returns destroyed untimed, the two alternated on a heap that keeps what they free): "
              << *ratio << " (target <= 1.5)\n";
  }
  print("BM_BinaryImage/iterations:20/real_time", "BM_Memcpy/iterations:20/real_time", "bytes_per_second",
        "Binary image, writer / memcpy", 0.3);
  print("BM_PchipBuildAndEvaluate/iterations:5/real_time", "BM_LinearInterpolation/iterations:5/real_time",
        "items_per_second", "PCHIP build and evaluations / linear interpolation", 0.3);
  benchmark::Shutdown();
  return 0;
}
