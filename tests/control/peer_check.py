#!/usr/bin/python3
"""Checks control-probe against numpy and exact rational arithmetic.

Usage: peer_check.py CONTROL_PROBE SYSTEMS_JSON

Root sets against numpy.roots, the realisation against the controllable canonical form built
here, Pade coefficients against exact values, and margins and bandwidth against numpy roots of
the crossover polynomials built here, each crossing confirmed by a refined dense sweep.
"""

import json
import math
import subprocess
import sys
from fractions import Fraction

import numpy as np

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def probe(program, request):
    done = subprocess.run([program], input=json.dumps(request).encode(), capture_output=True, check=True)
    return json.loads(done.stdout)


def as_complex(pairs):
    return np.array([complex(re, im) for re, im in pairs], dtype=complex)


def same_multiset(a, b, tolerance):
    """Every root of a matched to a distinct root of b, relative to max(1, |root|)."""
    if len(a) != len(b):
        return False
    left = list(b)
    for x in a:
        distances = [abs(x - y) / max(1.0, abs(y)) for y in left]
        k = int(np.argmin(distances))
        if distances[k] > tolerance:
            return False
        left.pop(k)
    return True


def relative_residual(p, z):
    """|p(z)| / sum |p_i| |z|^(n-i), from the reversed polynomial in 1/z beyond the unit circle."""
    p = np.array(p, float) / np.max(np.abs(p))
    if abs(z) > 1:
        p, z = p[::-1], 1 / z
    return abs(np.polyval(p, z)) / np.polyval(np.abs(p), abs(z))


def same_multiset_relative(a, b, tolerance):
    """Every root of a matched to a distinct root of b, relative to that root's own size."""
    if len(a) != len(b):
        return False
    left = list(b)
    for x in a:
        distances = [abs(x - y) / abs(y) if y != 0 else abs(x) for y in left]
        k = int(np.argmin(distances))
        if distances[k] > tolerance:
            return False
        left.pop(k)
    return True


def pade_exact(T, N):
    """Exact order-(N, N) Pade coefficients of exp(-sT), highest power first, denominator monic."""
    T = Fraction(T)
    den = [Fraction(math.factorial(2 * N - k) * math.factorial(N),
                    math.factorial(2 * N) * math.factorial(k) * math.factorial(N - k)) * T ** k
           for k in range(N + 1)]
    num = [c * (-1) ** k for k, c in enumerate(den)]
    lead = den[N]
    return [float(c / lead) for c in reversed(num)], [float(c / lead) for c in reversed(den)]


def on_axis(c):
    """c(jw) as a polynomial in w, highest power first."""
    k = len(c)
    return np.array([c[i] * (1j) ** (k - 1 - i) for i in range(k)], dtype=complex)


def crossings(f, lo=1e-4, hi=1e4, n=200000):
    """Sign changes of f over a dense log sweep, each refined by bisection."""
    w = np.logspace(math.log10(lo), math.log10(hi), n)
    v = f(w)
    found = []
    for i in np.nonzero(np.sign(v[:-1]) * np.sign(v[1:]) < 0)[0]:
        a, b = w[i], w[i + 1]
        fa = f(np.array([a]))[0]
        for _ in range(200):
            m = 0.5 * (a + b)
            fm = f(np.array([m]))[0]
            if np.sign(fm) == np.sign(fa):
                a, fa = m, fm
            else:
                b = m
        found.append(0.5 * (a + b))
    return found


def close(a, b, tolerance):
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def main():
    program, table = sys.argv[1], json.load(open(sys.argv[2]))
    rng = np.random.default_rng(20261215)
    polynomials = [[1, -6, 11, -6], [10, -60, 110, -60], [1, 0, 1], [1, 0, 0, 0, 0], [1, 2, 3, 4, 5, 6]]
    for _ in range(50):
        degree = int(rng.integers(1, 31))
        polynomials.append(list(rng.normal(size=degree + 1)))
    # High degrees, where deflation spreads rounding errors, and coefficients whose magnitudes
    # span hundreds of decades: the roots must fit as well as numpy's and be the same set.
    demanding = [[1, 0, 0, 0, 1e-300], [1e-300, 0, 0, 0, 1], [1e300, 0, 0, 0, -1]]
    for _ in range(3):
        pairs = 10.0 ** rng.uniform(-6, 6, size=6) * np.exp(1j * rng.uniform(0, np.pi, size=6))
        reals = 10.0 ** rng.uniform(-6, 6, size=4) * rng.choice([-1, 1], size=4)
        demanding.append(list(np.real(np.poly(np.concatenate([pairs, np.conj(pairs), reals])))))
    for _ in range(3):
        demanding.append(list(rng.normal(size=21) * 10.0 ** rng.uniform(-300, 300)))
    for degree in (60, 80, 100, 100):
        demanding.append(list(rng.normal(size=degree + 1)))
    # Zeros of one modulus, where deflation drifts furthest, a root circle far from 1 and
    # coefficients over 616 decades: every root delivered must be a root, and the set the one
    # numpy finds where numpy's roots are roots (for x^100 - 1e300 they are not), else the exact
    # one.
    circles = [[1.0] + [0.0] * (n - 1) + [c] for n in range(60, 101) for c in (-1.0, 1.0, 2.0)]
    circles += [[1.0] + [0.0] * 99 + [-1e300], [1e308, 1.0, 1e-308, 1.0]]
    systems = [dict(s, frequencies=table["frequencies"]) for s in table["systems"]]
    out = probe(program, {"polynomials": polynomials + demanding + circles, "systems": systems,
                          "pade": table["pade"]})

    for p, roots in zip(polynomials, out["roots"]):
        check(same_multiset(as_complex(roots), np.roots(p), 1e-9), f"roots of {p}")
    for p, roots in zip(demanding, out["roots"][len(polynomials):]):
        ours, theirs = as_complex(roots), np.roots(p)
        smallest, largest = min(abs(c) for c in p if c), max(map(abs, p))
        what = f"roots of degree {len(p) - 1} with coefficients {smallest:.1e} to {largest:.1e}"
        check(same_multiset_relative(ours, theirs, 1e-9), what + ": the set")
        worst = max((relative_residual(p, z) for z in ours), default=math.inf)
        check(worst <= max(max(relative_residual(p, z) for z in theirs), 4e-15), what + f": residual {worst:.1e}")
    for p, roots in zip(circles, out["roots"][len(polynomials) + len(demanding):]):
        ours, theirs = as_complex(roots), np.roots(p)
        n, what = len(p) - 1, f"roots of {p[0]:g} x^{len(p) - 1} + ... + {p[-1]:g}"
        worst = max((relative_residual(p, z) for z in ours), default=math.inf)
        check(worst < 1e-10, what + f": residual {worst:.1e}")
        if max(relative_residual(p, z) for z in theirs) < 1e-10:
            check(same_multiset_relative(ours, theirs, 1e-9), what + f": {len(ours)} roots, not numpy's set")
        if not any(p[1:-1]):
            first = math.pi / n if p[-1] > 0 else 0.0
            exact = abs(p[-1] / p[0]) ** (1.0 / n) * np.exp(1j * (first + 2 * np.pi * np.arange(n) / n))
            check(same_multiset_relative(ours, exact, 1e-9), what + f": {len(ours)} roots, not the exact set")

    for (T, N), got in zip(table["pade"], out["pade"]):
        num, den = pade_exact(T, N)
        check(all(close(a, b, 1e-12) for a, b in zip(got["num"], num)) and len(got["num"]) == len(num),
              f"pade num {T} {N}")
        check(all(close(a, b, 1e-12) for a, b in zip(got["den"], den)) and len(got["den"]) == len(den),
              f"pade den {T} {N}")

    for spec, got in zip(table["systems"], out["systems"]):
        name = spec["name"]
        num, den = np.array(got["num"], float), np.array(got["den"], float)
        n = len(den) - 1
        b, a = num / den[0], den[1:] / den[0]
        A = np.zeros((n, n))
        if n:
            A[0, :] = -a
            A[1:, :-1] = np.eye(n - 1)
        C = b[1:] - b[0] * a
        check(np.array_equal(np.array(got["A"], float).reshape(n, n), A), f"{name}: A")
        check(np.array_equal(np.array(got["C"], float).reshape(-1), C), f"{name}: C")
        check(np.array_equal(np.array(got["D"], float).reshape(-1), [b[0]]), f"{name}: D")

        if spec["ts"] != 0:
            continue
        # The loop with its delay replaced by the exact Pade factor of the automatic order.
        order = 0 if spec["delay"] <= 0 else min(10, math.ceil(spec["delay"] + 3))
        pn, pd = pade_exact(spec["delay"], order) if order else ([1.0], [1.0])
        ln, ld = np.polymul(num, pn), np.polymul(den, pd)

        def loop(w, ln=ln, ld=ld):
            return np.polyval(ln, 1j * w) / np.polyval(ld, 1j * w)

        nc, dc = on_axis(ln), on_axis(ld)
        phase_poly = np.trim_zeros(np.polymul(nc, np.conj(dc)).imag, "f")
        phase_roots = np.roots(phase_poly) if len(phase_poly) > 1 else []
        gain_poly = np.polysub(np.polymul(nc, np.conj(nc)), np.polymul(dc, np.conj(dc))).real
        gain_poly = np.trim_zeros(gain_poly, "f")
        gain_roots = np.roots(gain_poly) if len(gain_poly) > 1 else []
        margins = got["allmargins"]
        expected_pmf = sorted(r.real for r in gain_roots if abs(r.imag) < 2 ** -26 and r.real > 0)
        check(len(expected_pmf) == len(margins["pmf"]) and
              all(close(a, b, 1e-8) for a, b in zip(sorted(margins["pmf"]), expected_pmf)), f"{name}: pm frequencies")
        for w in crossings(lambda w: np.abs(loop(w)) - 1.0):
            check(any(close(w, f, 1e-8) for f in margins["pmf"]), f"{name}: sweep gain crossover {w}")
        for w, pm in zip(margins["pmf"], margins["pm"]):
            h = loop(np.array([w]))[0]
            ref = math.degrees(math.atan2(h.imag, h.real)) + 180
            ref = ref - 360 if abs(ref) > 180 else ref
            check(close(pm, ref, 1e-8), f"{name}: phase margin at {w}")
        expected_gmf = sorted(r.real for r in phase_roots if abs(r.imag) < 2 ** -26 and r.real > 0
                              and loop(np.array([r.real]))[0].real < 0)
        check(len(expected_gmf) == len(margins["gmf"]) and
              all(close(a, b, 1e-8) for a, b in zip(sorted(margins["gmf"]), expected_gmf)), f"{name}: gm frequencies")
        for w in crossings(lambda w: loop(w).imag):
            if loop(np.array([w]))[0].real < 0:
                check(any(close(w, f, 1e-8) for f in margins["gmf"]), f"{name}: sweep phase crossover {w}")

        g = np.polyval(num, 0) / np.polyval(den, 0) if np.polyval(den, 0) != 0 else math.inf
        if got["bandwidth"] is not None and math.isfinite(g) and abs(g) > 0:
            level = 10 ** -0.15 * abs(g)
            bw = crossings(lambda w: np.abs(loop(w)) - level)
            check(bw and close(got["bandwidth"], min(bw), 1e-8), f"{name}: bandwidth")

    if failures:
        print("\n".join("FAILED: " + f for f in failures))
        return 1
    print("PEER CHECK OK (numpy)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
