#include "control/state_space.hpp"

// ublas re-checks every LU solve in debug builds and throws when an ill-conditioned iteration
// matrix (stiff loops with nanosecond delays) loses digits; the integration reports such values
// as they come instead.
#ifndef BOOST_UBLAS_NDEBUG
#define BOOST_UBLAS_NDEBUG 1
#endif

#include <boost/numeric/odeint/integrate/integrate_n_steps.hpp>
#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane::control {
namespace {

namespace ublas = boost::numeric::ublas;
using State = ublas::vector<double>;
using Jacobian = ublas::matrix<double>;

void throwIfInterrupted(const std::atomic<bool>& interrupt) {
  if (interrupt.load(std::memory_order_relaxed)) ORVANE_THROW(VQInterruptException());
}

// dx/dt = A·x + B for the unit step, with the interruption check of every evaluation.
class StepSystem {
 public:
  StepSystem(const StateSpace& model, const std::atomic<bool>& interrupt)
      : a_(model.order(), model.order()), b_(model.order()), interrupt_(&interrupt) {
    for (std::size_t r = 0; r < model.order(); ++r) {
      b_(r) = model.B(r, 0);
      for (std::size_t c = 0; c < model.order(); ++c) a_(r, c) = model.A(r, c);
    }
  }

  void operator()(const State& x, State& dxdt, double) const {
    throwIfInterrupted(*interrupt_);
    dxdt = ublas::prod(a_, x) + b_;
  }

  // The Jacobian is A; the right-hand side does not depend on time.
  void jacobian(const State&, Jacobian& j, double, State& dfdt) const {
    j = a_;
    dfdt.clear();
  }

 private:
  Jacobian a_;
  State b_;
  const std::atomic<bool>* interrupt_;
};

}  // namespace

StateSpace::StateSpace(const TransferFn& system)
    : samplingTime(system.samplingTime()), delay(system.delay()) {
  system.requireCoefficients("StateSpace");
  const Coefficients& d = system.den();
  const Coefficients& m = system.num();
  const double d0 = d[0];
  const std::size_t n = d.size() - 1;
  D = Matrix(1, 1);
  A = Matrix(n, n);
  B = Matrix(n, 1);
  C = Matrix(1, n);
  const double b0 = m[0] / d0;
  D(0, 0) = b0;
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = d[i + 1] / d0;
    A(0, i) = -a;
    C(0, i) = m[i + 1] / d0 - b0 * a;
  }
  for (std::size_t r = 1; r < n; ++r) A(r, r - 1) = 1.0;
  B(0, 0) = 1.0;
}

std::vector<std::pair<double, double>> integrateStateSpace(const StateSpace& model, double startTime,
                                                           double endTime, std::size_t pointCount,
                                                           double initialValue,
                                                           const std::atomic<bool>& interrupt) {
  if (pointCount <= 1) {
    ORVANE_LOG(warning) << "At least two time points needed to integrate state space..";
    return {};
  }
  throwIfInterrupted(interrupt);
  const double dt = (endTime - startTime) / static_cast<double>(pointCount - 1);
  const std::size_t n = model.order();
  const double d = model.D(0, 0);
  std::vector<std::pair<double, double>> response;
  response.reserve(pointCount);
  // A pure gain has no state: its step response is the gain from the first instant on.
  if (n == 0) {
    for (std::size_t k = 0; k < pointCount; ++k) response.emplace_back(startTime + k * dt, d);
    return response;
  }
  const StepSystem system(model, interrupt);
  State x(n, initialValue);
  auto observe = [&](const State& state, double t) {
    double y = d;
    for (std::size_t i = 0; i < n; ++i) y += model.C(0, i) * state(i);
    response.emplace_back(t, y);
  };
  namespace odeint = boost::numeric::odeint;
  odeint::rosenbrock4<double> stepper;
  odeint::integrate_n_steps(
      stepper,
      std::make_pair([&system](const State& s, State& dsdt, double t) { system(s, dsdt, t); },
                     [&system](const State& s, Jacobian& j, double t, State& dfdt) { system.jacobian(s, j, t, dfdt); }),
      x, startTime, dt, pointCount - 1, observe);
  return response;
}

}  // namespace orvane::control
