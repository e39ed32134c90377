// Realisation and step responses, and the simplex minimiser.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "control/simplex.hpp"
#include "control/state_space.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::control {
namespace {

const std::atomic<bool> kNoInterrupt{false};

TEST(StateSpace, ControllableCanonicalForm) {
  // (2s^2 + 3s + 4)/(2s^2 + 6s + 10): b = [1, 1.5, 2], a = [3, 5].
  const StateSpace ss(TransferFn({2, 3, 4}, {2, 6, 10}));
  ASSERT_EQ(ss.order(), 2u);
  EXPECT_EQ(ss.A.values, (std::vector<double>{-3, -5, 1, 0}));
  EXPECT_EQ(ss.B.values, (std::vector<double>{1, 0}));
  EXPECT_EQ(ss.C.values, (std::vector<double>{1.5 - 3, 2 - 5}));
  EXPECT_EQ(ss.D.values, (std::vector<double>{1}));

  const StateSpace gain(TransferFn({3}, {2}));
  EXPECT_EQ(gain.order(), 0u);
  EXPECT_EQ(gain.D(0, 0), 1.5);
  EXPECT_THROW(StateSpace{TransferFn{}}, VQException);
}

TEST(StateSpace, StepResponses) {
  struct Case {
    const char* name;
    TransferFn system;
    double (*exact)(double);
  };
  const Case cases[] = {
      {"first order", TransferFn({1}, {1, 1}), [](double t) { return 1 - std::exp(-t); }},
      {"pure gain", TransferFn({3}, {1}), [](double) { return 3.0; }},
      // s/(s + 1) + 1 = (2s + 1)/(s + 1): starts at its feedthrough 2, settles at 1.
      {"biproper", TransferFn({2, 1}, {1, 1}), [](double t) { return 1 + std::exp(-t); }},
      {"second order", TransferFn({1}, {1, 2, 1}), [](double t) { return 1 - (1 + t) * std::exp(-t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = integrateStateSpace(StateSpace(c.system), 0.0, 5.0, 501, 0.0, kNoInterrupt);
    ASSERT_EQ(response.size(), 501u);
    EXPECT_EQ(response.front().first, 0.0);
    EXPECT_DOUBLE_EQ(response.back().first, 5.0);
    for (const auto& [t, y] : response) EXPECT_NEAR(y, c.exact(t), 1e-6) << t;
  }
}

TEST(StateSpace, FewPointsAndInterruption) {
  const StateSpace ss(TransferFn({1}, {1, 1}));
  for (const std::size_t points : {0u, 1u}) {
    testing::LogCapture log;
    EXPECT_TRUE(integrateStateSpace(ss, 0, 1, points, 0, kNoInterrupt).empty());
    EXPECT_EQ(log.count(logging::warning, "At least two time points needed to integrate state space.."), 1u);
  }
  const std::atomic<bool> interrupted{true};
  EXPECT_THROW(integrateStateSpace(ss, 0, 1, 10, 0, interrupted), VQInterruptException);
  EXPECT_THROW(integrateStateSpace(StateSpace(TransferFn({1}, {1})), 0, 1, 10, 0, interrupted),
               VQInterruptException);
}

double rosenbrock(const Point& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }

TEST(Simplex, FindsTheRosenbrockMinimum) {
  int evaluations = 0;
  std::vector<double> reported;
  const Point best = simplexMinimize(
      [&](const Point& x) {
        ++evaluations;
        return rosenbrock(x);
      },
      {-1.2, 1.0}, 2.220446049250313e-8, 100000, [&](double p) { reported.push_back(p); });
  EXPECT_NEAR(best[0], 1.0, 1e-4);
  EXPECT_NEAR(best[1], 1.0, 1e-4);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 1.0);
  for (const double p : reported) EXPECT_LE(p, 1.0);
}

TEST(Simplex, DegenerateStartsAndLimits) {
  int evaluations = 0;
  const auto counting = [&](const Point& x) {
    ++evaluations;
    return rosenbrock(x);
  };
  // All coordinates 0: every vertex equal, the first distance 0 passes at once.
  EXPECT_EQ(simplexMinimize(counting, {0.0, 0.0}, 1e-8, 100, {}), (Point{0.0, 0.0}));
  EXPECT_EQ(evaluations, 3);

  testing::LogCapture log;
  evaluations = 0;
  simplexMinimize(counting, {-1.2, 1.0}, 1e-8, 5, {});
  EXPECT_EQ(log.count(logging::warning, "Iteration limit achieves, result may not be optimal."), 1u);
  EXPECT_GE(evaluations, 5 * 4);

  // A NaN cost never wins the ranking.
  const Point kept = simplexMinimize(
      [](const Point& x) { return x[0] > 1.0 ? NAN : (x[0] - 1.0) * (x[0] - 1.0); }, {0.5}, 1e-10, 1000, {});
  EXPECT_LE(kept[0], 1.0);
  EXPECT_NEAR(kept[0], 1.0, 1e-3);

  // Exceptions of the cost pass through.
  EXPECT_THROW(simplexMinimize([](const Point&) -> double { throw VQInterruptException(); }, {1.0}, 1e-8, 10, {}),
               VQInterruptException);
}

}  // namespace
}  // namespace orvane::control
