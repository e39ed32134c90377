#include "control/jenkins_traub.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "control/root_fit.hpp"
#include "control/rpoly.hpp"

namespace orvane::control::detail {
namespace {

constexpr double kEta = std::numeric_limits<double>::epsilon();  // 2^-52
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kAre = kEta;  // error bound of additions
constexpr double kMre = kEta;  // error bound of multiplications
// The shift direction turns by 94 degrees between shifts, so successive shifts never repeat
// a pattern that keeps failing.
const double kCosR = std::cos(94.0 / 180.0 * 3.141592653589793);
const double kSinR = std::sin(94.0 / 180.0 * 3.141592653589793);

using WorkArray = std::array<double, MAXDEGREE + 1>;

// The zeros s and l of a x^2 + b1 x + c, s carrying the positive imaginary part of a pair.
void quad(double a, double b1, double c, double& sr, double& si, double& lr, double& li) {
  si = 0.0;
  li = 0.0;
  if (a == 0.0) {
    sr = b1 != 0.0 ? -c / b1 : 0.0;
    lr = 0.0;
    return;
  }
  if (c == 0.0) {
    sr = 0.0;
    lr = -b1 / a;
    return;
  }
  // The discriminant is scaled by |c| or b to keep it from overflowing.
  const double b = b1 / 2.0;
  double e;
  double d;
  if (std::fabs(b) >= std::fabs(c)) {
    e = 1.0 - (a / b) * (c / b);
    d = std::sqrt(std::fabs(e)) * std::fabs(b);
  } else {
    e = c < 0.0 ? -a : a;
    e = b * (b / std::fabs(c)) - e;
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  }
  if (e >= 0.0) {
    // Real zeros; the sign of d is chosen against b so that no cancellation occurs.
    if (b >= 0.0) d = -d;
    lr = (-b + d) / a;
    sr = lr != 0.0 ? (c / lr) / a : 0.0;
    return;
  }
  sr = -b / a;
  lr = sr;
  si = std::fabs(d / a);
  li = -si;
}

// Synthetic division of p (nn coefficients) by x^2 + u x + v: quotient in q, remainder
// a (x + u) + b with the last two entries of q.
void quadsd(int nn, double u, double v, const double* p, double* q, double& a, double& b) {
  b = p[0];
  q[0] = b;
  a = p[1] - u * b;
  q[1] = a;
  for (int i = 2; i < nn; ++i) {
    const double c = p[i] - u * a - v * b;
    q[i] = c;
    b = a;
    a = c;
  }
}

// The state of one root finding: the polynomial being deflated, the K polynomial and the
// scalars the stages share.
class RootFinder {
 public:
  RootFinder(const double* op, int degree) : degree_(degree) {
    n_ = degree;
    nn_ = n_ + 1;
    for (int i = 0; i < nn_; ++i) op_[i] = op[i];
  }

  // The routine proper; returns the number of zeros delivered.
  int run(double* zeroReal, double* zeroImag) {
    // Zeros at the origin come first.
    while (op_[nn_ - 1] == 0.0) {
      const int j = degree_ - n_;
      zeroReal[j] = 0.0;
      zeroImag[j] = 0.0;
      --nn_;
      --n_;
      if (n_ == 0) break;
    }
    for (int i = 0; i < nn_; ++i) p_[i] = op_[i];

    while (n_ > 2) {
      scale();
      const double bnd = lowerBound();
      firstStage();

      WorkArray saved;
      for (int i = 0; i < n_; ++i) saved[i] = k_[i];
      bool found = false;
      for (int cnt = 1; cnt <= 20; ++cnt) {
        const double xxx = kCosR * xx_ - kSinR * yy_;
        yy_ = kSinR * xx_ + kCosR * yy_;
        xx_ = xxx;
        // The shift pair bnd·(xx ± j·yy) is a zero pair of x^2 + u x + v with v = bnd^2: a
        // v of bnd itself would put the shifts on the circle of radius sqrt(bnd), far from the
        // small zeros they are to reach first.
        sr_ = bnd * xx_;
        u_ = -2.0 * sr_;
        v_ = bnd * bnd;
        const int nz = fxshfr(20 * cnt);
        if (nz == 0) {
          for (int i = 0; i < n_; ++i) k_[i] = saved[i];
          continue;
        }
        const int j = degree_ - n_;
        zeroReal[j] = szr_;
        zeroImag[j] = szi_;
        if (nz == 2) {
          zeroReal[j + 1] = lzr_;
          zeroImag[j + 1] = lzi_;
        }
        deflate(nz);
        found = true;
        break;
      }
      if (!found) return degree_ - n_;
    }
    if (n_ == 1) {
      zeroReal[degree_ - 1] = -p_[1] / p_[0];
      zeroImag[degree_ - 1] = 0.0;
    } else if (n_ == 2) {
      quad(p_[0], p_[1], p_[2], zeroReal[degree_ - 2], zeroImag[degree_ - 2], zeroReal[degree_ - 1],
           zeroImag[degree_ - 1]);
    }
    return degree_;
  }

 private:
  // Scales the coefficients by a power of two (the zeros do not change) so that the largest
  // and the smallest non-zero one lie as far above 1 as below. Pushing the smallest down to
  // the edge of the normal range instead, as soon as the largest reaches 10, leaves the
  // polynomial's values near a zero below that edge, where the convergence tests see only
  // underflow: x^4 + 1e-300 then gives no zero at all.
  void scale() {
    const int l = centringExponent(p_.data(), nn_);
    if (l == 0) return;
    for (int i = 0; i < nn_; ++i) p_[i] = std::ldexp(p_[i], l);
  }

  // Divides p by the factor just found: x - s for one zero, x^2 + u x + v for two. Dividing
  // from the leading coefficient down loses every digit of the quotient once a zero is larger
  // than the zeros left (the errors grow with its powers), dividing from the constant term up
  // once it is smaller; the quotient takes its high coefficients from the first division and
  // its low ones from the second, split where the terms |p_i| |zero|^(n-i) peak.
  void deflate(int nz) {
    const double u = nz == 1 ? -szr_ : u_;
    const double v = nz == 1 ? 0.0 : v_;
    const double modulus = nz == 1 ? std::fabs(szr_) : std::sqrt(std::fabs(v_));
    const int m = n_ - nz;  // degree of the quotient
    int split = m + 1;
    if (modulus > 0.0 && (nz == 1 || v != 0.0)) {
      double peak = -kLargest;
      const double logModulus = std::log(modulus);
      for (int i = 0; i < nn_; ++i) {
        if (p_[i] == 0.0) continue;
        const double term = std::log(std::fabs(p_[i])) + (n_ - i) * logModulus;
        if (term > peak) {
          peak = term;
          split = i;
        }
      }
    }
    WorkArray q;
    for (int j = 0; j <= m && j < split; ++j) {
      q[j] = p_[j] - (j >= 1 ? u * q[j - 1] : 0.0) - (j >= 2 ? v * q[j - 2] : 0.0);
    }
    for (int j = m; j >= split; --j) {
      const double above = j + 1 <= m ? q[j + 1] : 0.0;
      if (nz == 1) {
        q[j] = (above - p_[j + 1]) / szr_;
      } else {
        const double twoAbove = j + 2 <= m ? q[j + 2] : 0.0;
        q[j] = (p_[j + 2] - twoAbove - u * above) / v;
      }
    }
    nn_ -= nz;
    n_ = nn_ - 1;
    for (int i = 0; i < nn_; ++i) p_[i] = q[i];
  }

  // A lower bound of the moduli of the zeros: the positive zero of the Cauchy polynomial,
  // found by Newton iterations from a point to its right.
  double lowerBound() {
    WorkArray pt;
    for (int i = 0; i < nn_; ++i) pt[i] = std::fabs(p_[i]);
    pt[nn_ - 1] = -pt[nn_ - 1];
    double x = std::exp((std::log(-pt[nn_ - 1]) - std::log(pt[0])) / n_);
    if (pt[n_ - 1] != 0.0) {
      const double xm = -pt[nn_ - 1] / pt[n_ - 1];
      if (xm < x) x = xm;
    }
    for (;;) {
      const double xm = x * 0.1;
      double ff = pt[0];
      for (int i = 1; i < nn_; ++i) ff = ff * xm + pt[i];
      if (ff <= 0.0) break;
      x = xm;
    }
    double dx = x;
    while (std::fabs(dx / x) > 0.005) {
      double ff = pt[0];
      double df = ff;
      for (int i = 1; i < n_; ++i) {
        ff = ff * x + pt[i];
        df = df * x + ff;
      }
      ff = ff * x + pt[nn_ - 1];
      dx = ff / df;
      x -= dx;
    }
    return x;
  }

  // The scaled derivative as the first K polynomial, then five steps without shift, which
  // bring out the small zeros.
  void firstStage() {
    const int nm1 = n_ - 1;
    for (int i = 1; i < n_; ++i) k_[i] = static_cast<double>(nn_ - 1 - i) * p_[i] / static_cast<double>(n_);
    k_[0] = p_[0];
    const double aa = p_[nn_ - 1];
    const double bb = p_[n_ - 1];
    bool zerok = k_[n_ - 1] == 0.0;
    for (int jj = 0; jj < 5; ++jj) {
      const double cc = k_[n_ - 1];
      if (!zerok) {
        const double t = -aa / cc;
        for (int i = 0; i < nm1; ++i) {
          const int j = nn_ - 2 - i;
          k_[j] = t * k_[j - 1] + p_[j];
        }
        k_[0] = p_[0];
        zerok = std::fabs(k_[n_ - 1]) <= std::fabs(bb) * kEta * 10.0;
      } else {
        for (int i = 0; i < nm1; ++i) {
          const int j = nn_ - 2 - i;
          k_[j] = k_[j - 1];
        }
        k_[0] = 0.0;
        zerok = k_[n_ - 1] == 0.0;
      }
    }
  }

  // The second stage: fixed-shift iterations with the quadratic x^2 + u x + v, handing over
  // to the third stage when the shifts' estimates settle. Returns the zeros found (0, 1, 2).
  int fxshfr(int limit) {
    double betav = 0.25;
    double betas = 0.25;
    double oss = sr_;
    double ovv = v_;
    double otv = 0.0;
    double ots = 0.0;
    quadsd(nn_, u_, v_, p_.data(), qp_.data(), a_, b_);
    int type = calcsc();
    for (int j = 1; j <= limit; ++j) {
      nextk(type);
      type = calcsc();
      double ui;
      double vi;
      newest(type, ui, vi);
      const double vv = vi;
      const double ss = k_[n_ - 1] != 0.0 ? -p_[nn_ - 1] / k_[n_ - 1] : 0.0;
      double tv = 1.0;
      double ts = 1.0;
      if (j != 1 && type != 3) {
        if (vv != 0.0) tv = std::fabs((vv - ovv) / vv);
        if (ss != 0.0) ts = std::fabs((ss - oss) / ss);
        const double tvv = tv < otv ? tv * otv : 1.0;
        const double tss = ts < ots ? ts * ots : 1.0;
        const bool vpass = tvv < betav;
        const bool spass = tss < betas;
        if (spass || vpass) {
          const double svu = u_;
          const double svv = v_;
          WorkArray svk;
          for (int i = 0; i < n_; ++i) svk[i] = k_[i];
          double s = ss;
          bool stry = false;
          bool vtry = false;
          // Which iteration to try first, then the other; an almost double real zero found by
          // the real iteration is tried as a quadratic.
          enum class Next { quadratic, real, restore } next =
              (spass && (!vpass || tss < tvv)) ? Next::real : Next::quadratic;
          for (;;) {
            if (next == Next::quadratic) {
              const int nz = quadit(ui, vi);
              if (nz > 0) return nz;
              vtry = true;
              betav *= 0.25;
              if (stry || !spass) {
                next = Next::restore;
                continue;
              }
              for (int i = 0; i < n_; ++i) k_[i] = svk[i];
              next = Next::real;
              continue;
            }
            if (next == Next::real) {
              bool nearlyDouble = false;
              const int nz = realit(s, nearlyDouble);
              if (nz > 0) return nz;
              stry = true;
              betas *= 0.25;
              if (nearlyDouble) {
                ui = -(s + s);
                vi = s * s;
                next = Next::quadratic;
                continue;
              }
              next = Next::restore;
              continue;
            }
            u_ = svu;
            v_ = svv;
            for (int i = 0; i < n_; ++i) k_[i] = svk[i];
            if (vpass && !vtry) {
              next = Next::quadratic;
              continue;
            }
            quadsd(nn_, u_, v_, p_.data(), qp_.data(), a_, b_);
            type = calcsc();
            break;
          }
        }
      }
      ovv = vv;
      oss = ss;
      otv = tv;
      ots = ts;
    }
    return 0;
  }

  // Third stage for a quadratic factor from (uu, vv); 2 when it converged.
  int quadit(double uu, double vv) {
    bool tried = false;
    u_ = uu;
    v_ = vv;
    int j = 0;
    double omp = 0.0;
    double relstp = 0.0;
    for (;;) {
      quad(1.0, u_, v_, szr_, szi_, lzr_, lzi_);
      // Zeros of different moduli: the factor is not near a pair of this polynomial.
      if (std::fabs(std::fabs(szr_) - std::fabs(lzr_)) > 0.01 * std::fabs(lzr_)) return 0;
      quadsd(nn_, u_, v_, p_.data(), qp_.data(), a_, b_);
      const double mp = std::fabs(a_ - szr_ * b_) + std::fabs(szi_ * b_);
      const double zm = std::sqrt(std::fabs(v_));
      double ee = 2.0 * std::fabs(qp_[0]);
      const double t = -szr_ * b_;
      for (int i = 1; i < n_; ++i) ee = ee * zm + std::fabs(qp_[i]);
      ee = ee * zm + std::fabs(a_ + t);
      ee = (5.0 * kMre + 4.0 * kAre) * ee - (5.0 * kMre + 2.0 * kAre) * (std::fabs(a_ + t) + std::fabs(b_) * zm) +
           2.0 * kAre * std::fabs(t);
      if (mp <= 20.0 * ee) return 2;
      ++j;
      if (j > 20) return 0;
      if (j >= 2 && !(relstp > 0.01 || mp < omp || tried)) {
        // Stalled near a cluster of zeros: a small step off, then a few fixed steps.
        if (relstp < kEta) relstp = kEta;
        relstp = std::sqrt(relstp);
        u_ -= u_ * relstp;
        v_ += v_ * relstp;
        quadsd(nn_, u_, v_, p_.data(), qp_.data(), a_, b_);
        for (int i = 0; i < 5; ++i) nextk(calcsc());
        tried = true;
        j = 0;
      }
      omp = mp;
      nextk(calcsc());
      const int type = calcsc();
      double ui;
      double vi;
      newest(type, ui, vi);
      if (vi == 0.0) return 0;
      relstp = std::fabs((vi - v_) / vi);
      u_ = ui;
      v_ = vi;
    }
  }

  // Third stage for a real zero from s; 1 when it converged. `nearlyDouble` reports a cluster
  // of real zeros near s (s then holds the point to try as a quadratic).
  int realit(double& sss, bool& nearlyDouble) {
    double s = sss;
    nearlyDouble = false;
    int j = 0;
    double omp = 0.0;
    double t = 0.0;
    for (;;) {
      double pv = p_[0];
      qp_[0] = pv;
      for (int i = 1; i < nn_; ++i) {
        pv = pv * s + p_[i];
        qp_[i] = pv;
      }
      const double mp = std::fabs(pv);
      const double ms = std::fabs(s);
      double ee = (kMre / (kAre + kMre)) * std::fabs(qp_[0]);
      for (int i = 1; i < nn_; ++i) ee = ee * ms + std::fabs(qp_[i]);
      if (mp <= 20.0 * ((kAre + kMre) * ee - kMre * mp)) {
        szr_ = s;
        szi_ = 0.0;
        return 1;
      }
      ++j;
      if (j > 10) return 0;
      if (j >= 2 && std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > omp) {
        nearlyDouble = true;
        sss = s;
        return 0;
      }
      omp = mp;
      double kv = k_[0];
      qk_[0] = kv;
      for (int i = 1; i < n_; ++i) {
        kv = kv * s + k_[i];
        qk_[i] = kv;
      }
      if (std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10.0 * kEta) {
        const double tt = -pv / kv;
        k_[0] = qp_[0];
        for (int i = 1; i < n_; ++i) k_[i] = tt * qk_[i - 1] + qp_[i];
      } else {
        k_[0] = 0.0;
        for (int i = 1; i < n_; ++i) k_[i] = qk_[i - 1];
      }
      kv = k_[0];
      for (int i = 1; i < n_; ++i) kv = kv * s + k_[i];
      t = std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10.0 * kEta ? -pv / kv : 0.0;
      s += t;
    }
  }

  // Divides K by the quadratic and classifies the remainder: 3 when K is almost divisible,
  // else 1 or 2 with the scalars of the next K and of the new estimate.
  int calcsc() {
    quadsd(n_, u_, v_, k_.data(), qk_.data(), c_, d_);
    if (std::fabs(c_) <= std::fabs(k_[n_ - 1]) * 100.0 * kEta &&
        std::fabs(d_) <= std::fabs(k_[n_ - 2]) * 100.0 * kEta) {
      return 3;
    }
    if (std::fabs(d_) >= std::fabs(c_)) {
      e_ = a_ / d_;
      f_ = c_ / d_;
      g_ = u_ * b_;
      h_ = v_ * b_;
      a3_ = (a_ + g_) * e_ + h_ * (b_ / d_);
      a1_ = b_ * f_ - a_;
      a7_ = (f_ + u_) * a_ + h_;
      return 2;
    }
    e_ = a_ / c_;
    f_ = d_ / c_;
    g_ = u_ * e_;
    h_ = v_ * b_;
    a3_ = a_ * e_ + (h_ / c_ + g_) * b_;
    a1_ = b_ - a_ * (d_ / c_);
    a7_ = a_ + g_ * d_ + h_ * f_;
    return 1;
  }

  // The next K polynomial.
  void nextk(int type) {
    if (type != 3) {
      const double temp = type == 1 ? b_ : a_;
      if (std::fabs(a1_) > std::fabs(temp) * kEta * 10.0) {
        a7_ /= a1_;
        a3_ /= a1_;
        k_[0] = qp_[0];
        k_[1] = qp_[1] - a7_ * qp_[0];
        for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1] + qp_[i];
        return;
      }
      // a1 almost 0: the same recurrence without the division by it, which keeps K's
      // direction; merely shifting K would throw away what the stages have learnt.
      k_[0] = 0.0;
      k_[1] = -a7_ * qp_[0];
      for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1];
      return;
    }
    // Without scaling, to avoid overflow when K is almost a multiple of the quadratic.
    k_[0] = 0.0;
    k_[1] = 0.0;
    for (int i = 2; i < n_; ++i) k_[i] = qk_[i - 2];
  }

  // New estimates of the quadratic's coefficients.
  void newest(int type, double& uu, double& vv) {
    if (type != 3) {
      double a4;
      double a5;
      if (type == 2) {
        a4 = (a_ + g_) * f_ + h_;
        a5 = (f_ + u_) * c_ + v_ * d_;
      } else {
        a4 = a_ + u_ * b_ + h_ * f_;
        a5 = c_ + (u_ + v_ * f_) * d_;
      }
      const double b1 = -k_[n_ - 1] / p_[nn_ - 1];
      const double b2 = -(k_[n_ - 2] + b1 * p_[n_ - 1]) / p_[nn_ - 1];
      const double c1 = v_ * b2 * a1_;
      const double c2 = b1 * a7_;
      const double c3 = b1 * b1 * a3_;
      const double c4 = c1 - c2 - c3;
      const double temp = a5 + b1 * a4 - c4;
      if (temp != 0.0) {
        uu = u_ - (u_ * (c3 + c2) + v_ * (b1 * a1_ + b2 * a7_)) / temp;
        vv = v_ * (1.0 + c4 / temp);
        return;
      }
    }
    uu = 0.0;
    vv = 0.0;
  }

  int degree_;
  int n_ = 0;
  int nn_ = 0;
  WorkArray op_{};
  WorkArray p_{};
  WorkArray qp_{};
  WorkArray k_{};
  WorkArray qk_{};
  double sr_ = 0, u_ = 0, v_ = 0;
  double a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0, f_ = 0, g_ = 0, h_ = 0;
  double a1_ = 0, a3_ = 0, a7_ = 0;
  double szr_ = 0, szi_ = 0, lzr_ = 0, lzi_ = 0;
  // The shift direction is set once per call and keeps turning across deflations.
  double xx_ = 0.7071067811865476;
  double yy_ = -0.7071067811865476;
};

}  // namespace

int jenkinsTraub(const double* p, int degree, double* zeroReal, double* zeroImag) {
  RootFinder finder(p, degree);
  return finder.run(zeroReal, zeroImag);
}

}  // namespace orvane::control::detail
