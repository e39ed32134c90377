// Console reporter for benchmarks that compare a run of ours with a plain baseline run in the
// same process: it keeps one rate counter per run so that main can print their ratio after
// the runs. The counter must be set by both runs (SetBytesProcessed gives "bytes_per_second",
// SetItemsProcessed gives "items_per_second"). Further counters may be kept beside it and
// compared by name. A run that failed (SkipWithError) keeps none of its counters, so no ratio
// is printed from a figure that measured something else.

#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the value of the counter `counter` of every run that reports it.
  explicit RatioReporter(std::string counter, std::vector<std::string> others = {})
      : counter_(std::move(counter)), counters_(std::move(others)) {
    counters_.push_back(counter_);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.iterations > 0) {
        const auto n = static_cast<double>(run.iterations);
        times_[run.benchmark_name()] = {run.real_accumulated_time / n, run.cpu_accumulated_time / n};
      }
      for (const std::string& counter : counters_) {
        const auto rate = run.counters.find(counter);
        if (rate != run.counters.end()) rates_[counter][run.benchmark_name()] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The rate of run `ours` divided by the rate of run `plain`, by the main counter or the
  // counter named; empty when either did not run (filtered out, or failed before reporting).
  std::optional<double> ratio(const std::string& ours, const std::string& plain) const {
    return ratio(ours, plain, counter_);
  }
  // The value of the counter named in run `run`; empty when the run did not report it. For a
  // run that measures both sides itself and reports their ratio as a counter.
  std::optional<double> value(const std::string& run, const std::string& counter) const {
    const auto rates = rates_.find(counter);
    if (rates == rates_.end()) return std::nullopt;
    const auto found = rates->second.find(run);
    if (found == rates->second.end()) return std::nullopt;
    return found->second;
  }
  std::optional<double> ratio(const std::string& ours, const std::string& plain, const std::string& counter) const {
    const auto rates = rates_.find(counter);
    if (rates == rates_.end()) return std::nullopt;
    const auto a = rates->second.find(ours);
    const auto b = rates->second.find(plain);
    if (a == rates->second.end() || b == rates->second.end()) return std::nullopt;
    return a->second / b->second;
  }
  // Wall and CPU seconds per iteration of a run as benchmark measured them: the wall time is the
  // manual time of a run that sets its own, the CPU time that of the benchmark's thread.
  struct Seconds {
    double wall = 0;
    double cpu = 0;
  };
  std::optional<Seconds> seconds(const std::string& run) const {
    const auto found = times_.find(run);
    if (found == times_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::string counter_;
  std::vector<std::string> counters_;
  std::map<std::string, std::map<std::string, double>> rates_;
  std::map<std::string, Seconds> times_;
};

}  // namespace orvane::bench
