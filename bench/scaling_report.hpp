// How a stage's time grows from a small input to a larger one, read against a plain pass over a
// structure of the same two sizes run in the same process. A tenfold input takes more than ten
// times as long even for linear work once it leaves a cache level; the plain pass shows how
// much of that the machine itself adds, so the stage is held to the plain pass's growth rather
// than to the bare size factor.

#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "ratio_reporter.hpp"

namespace orvane::bench {

// The names of the four runs that make one scaling figure. Every run reports the same rate
// counter per item, so a time ratio is the size factor times the inverse rate ratio.
struct ScalingRuns {
  std::string stage;      // what is printed, e.g. "optimiser"
  std::string small;      // the stage on the small input
  std::string large;      // the stage on the large input
  std::string plainSmall; // the plain pass over a structure of the small size
  std::string plainLarge; // the plain pass over a structure of the large size
  double sizeFactor = 10; // items of the large input over items of the small one
};

// Prints the stage's time ratio large / small, the plain pass's ratio, and the first divided by
// the second against `goal`; returns that quotient, empty when a run is missing (filtered out).
inline std::optional<double> printScaling(const RatioReporter& reporter, const ScalingRuns& runs,
                                          double goal = 1.2) {
  const auto ours = reporter.ratio(runs.small, runs.large);
  const auto plain = reporter.ratio(runs.plainSmall, runs.plainLarge);
  if (!ours || !plain) return std::nullopt;
  const double oursTime = runs.sizeFactor * *ours;
  const double plainTime = runs.sizeFactor * *plain;
  const double scaled = oursTime / plainTime;
  std::cout << runs.stage << " time large / small: " << oursTime << ", plain pass: " << plainTime
            << ", scaling against the plain pass: " << scaled << " (goal: at most " << goal << ")\n";
  return scaled;
}

}  // namespace orvane::bench
