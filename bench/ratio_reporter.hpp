// Console reporter for benchmarks that compare a run of ours with a plain baseline run in the
// same process: it keeps one rate counter per run so that main can print their ratio after
// the runs. The counter must be set by both runs (SetBytesProcessed gives "bytes_per_second",
// SetItemsProcessed gives "items_per_second").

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
  explicit RatioReporter(std::string counter) : counter_(std::move(counter)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find(counter_);
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The rate of run `ours` divided by the rate of run `plain`; empty when either did not run
  // (filtered out, or failed before reporting).
  std::optional<double> ratio(const std::string& ours, const std::string& plain) const {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(plain);
    if (a == rates_.end() || b == rates_.end()) return std::nullopt;
    return a->second / b->second;
  }

 private:
  std::string counter_;
  std::map<std::string, double> rates_;
};

}  // namespace orvane::bench
