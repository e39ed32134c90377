#include "modules/sweeper/sweep_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

TEST(SweepGrid, LinearAndLogarithmicPointsIncludeBothEnds) {
  struct Case {
    double start, stop;
    std::int64_t count, mapping;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {1.0, 5.0, 5, 0, {1, 2, 3, 4, 5}},
      {5.0, 1.0, 3, 0, {5, 3, 1}},
      {10.0, 1e4, 4, 1, {10, 100, 1000, 1e4}},
      {2.0, 9.0, 1, 1, {2}},
      {7.0, 7.0, 3, 1, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    const std::vector<double> grid = makeSweepGrid(c.start, c.stop, c.count, c.mapping);
    ASSERT_EQ(grid.size(), c.expected.size());
    for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(grid[i], c.expected[i], c.expected[i] * 1e-12) << i;
  }
}

TEST(SweepGrid, RefusesWhatCannotBeSwept) {
  EXPECT_THROW(makeSweepGrid(1, 2, 0, 0), VQAPIException);
  EXPECT_THROW(makeSweepGrid(1, 2, kMaxSweepPoints + 1, 0), VQAPIException);
  EXPECT_THROW(makeSweepGrid(0, 2, 3, 1), VQAPIException);
  EXPECT_THROW(makeSweepGrid(1, INFINITY, 3, 0), VQAPIException);
  EXPECT_THROW(makeSweepGrid(1, 2, 3, 2), VQAPIException);
}

}  // namespace
}  // namespace orvane
