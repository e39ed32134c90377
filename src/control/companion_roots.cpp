#include "control/companion_roots.hpp"

#include <cmath>

#include <Eigen/Eigenvalues>

namespace orvane::control::detail {
namespace {

// Similarity by powers of two that brings each row and the matching column to about the same
// size (Parlett and Reinsch). A companion matrix of widely scaled coefficients has a first row
// far larger or smaller than its ones, and the eigenvalue iteration's errors grow with that
// imbalance.
void balance(Eigen::MatrixXd& a) {
  const Eigen::Index n = a.rows();
  // Each sweep that changes anything lowers the sum of the norms by a twentieth at least; the
  // bound only guards against coefficients at the ends of the range.
  for (int sweep = 0; sweep < 200; ++sweep) {
    bool changed = false;
    for (Eigen::Index i = 0; i < n; ++i) {
      double column = 0.0;
      double row = 0.0;
      for (Eigen::Index j = 0; j < n; ++j) {
        if (j == i) continue;
        column += std::fabs(a(j, i));
        row += std::fabs(a(i, j));
      }
      if (column == 0.0 || row == 0.0 || !std::isfinite(column + row)) continue;
      double c = column;
      double f = 1.0;
      while (c < row / 2.0) {
        f *= 2.0;
        c *= 4.0;
      }
      while (c >= row * 2.0) {
        f /= 2.0;
        c /= 4.0;
      }
      if ((c + row) / f < 0.95 * (column + row)) {
        a.row(i) /= f;
        a.col(i) *= f;
        changed = true;
      }
    }
    if (!changed) return;
  }
}

}  // namespace

int companionRoots(const double* p, int degree, double* zeroReal, double* zeroImag) {
  const Eigen::Index n = degree;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    a(0, i) = -p[i + 1] / p[0];
    if (!std::isfinite(a(0, i))) return 0;
  }
  for (Eigen::Index i = 1; i < n; ++i) a(i, i - 1) = 1.0;
  balance(a);
  const Eigen::EigenSolver<Eigen::MatrixXd> solver(a, /*computeEigenvectors=*/false);
  if (solver.info() != Eigen::Success) return 0;
  const auto& values = solver.eigenvalues();
  for (Eigen::Index k = 0; k < n; ++k) {
    zeroReal[k] = values[k].real();
    zeroImag[k] = values[k].imag();
  }
  return degree;
}

}  // namespace orvane::control::detail
