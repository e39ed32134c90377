#pragma once

// The values a sweep visits.

#include <cstdint>
#include <vector>

namespace orvane {

// How the sweep points are spaced between start and stop ("sweep/xmapping").
enum class SweepMapping : std::int64_t { linear = 0, logarithmic = 1 };

// The largest number of points one sweep may have: every subscribed node keeps about forty
// values per point, so a mistyped count must not exhaust the memory.
inline constexpr std::int64_t kMaxSweepPoints = 1000000;

// `count` points from `start` to `stop`, both included, evenly spaced on a linear or a
// logarithmic axis; one point is `start`, and equal ends give that value throughout.
// Throws VQAPIException with a text naming the parameter for a count below 1 or above
// `kMaxSweepPoints`, an end that is not a finite number, a logarithmic axis whose ends are not
// both above 0, and a mapping other than 0 or 1.
std::vector<double> makeSweepGrid(double start, double stop, std::int64_t count, std::int64_t mapping);

}  // namespace orvane
