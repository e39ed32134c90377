#!/usr/bin/python3
"""Checks advisor-probe's quantiser, latencies and forward-stage special cases against the
formulas recomputed here, and its verdicts on closed PLL loops against the loops run sample by
sample.

Usage: advisor_peer_check.py ADVISOR_PROBE CASES_JSON
"""

import json
import math
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def quantize(x):
    """The 18-bit coefficient format: four scales, a mantissa -131072..131071."""
    if x != x:
        return 0.0
    c = 0 if x == 0 else min(3, max(0, math.trunc(math.floor(-math.log2(abs(x))) * 0.25)))
    d = 2.0 ** (17 + 4 * c)
    v = d * x
    v = math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)
    return min(131071, max(-131072, v)) / d


def closed_loop_step(factors, samples):
    """The unit-step response of L/(1 + L), L the product of the factors (lists in ascending
    powers of z^-1), each factor run as its own recursion: the multiplied-out closed loop would
    realise a loop whose poles its rounded coefficients have moved."""
    chain = [(f["num"], f["den"]) for f in factors for _ in range(f["exponent"])]
    # A block without feedthrough first: the loop's output then depends on past errors only.
    chain.insert(0, chain.pop(next(i for i, (b, _) in enumerate(chain) if b[0] == 0)))
    inputs = [[0.0] * len(b) for b, _ in chain]
    outputs = [[0.0] * len(a) for _, a in chain]
    y = []
    for _ in range(samples):
        signal = 0.0  # this sample's error, not yet known, which the first block does not pass
        for (b, a), xs, ys in zip(chain, inputs, outputs):
            xs.insert(0, signal)
            xs.pop()
            value = (sum(bj * xj for bj, xj in zip(b, xs)) - sum(aj * yj for aj, yj in zip(a[1:], ys))) / a[0]
            ys.insert(0, value)
            ys.pop()
            signal = value
        if not math.isfinite(signal) or abs(signal) > 1e12:
            return y + [math.inf]
        y.append(signal)
        inputs[0][0] = 1.0 - signal
    return y


def grows(step, final):
    """Whether the response moves away from its final value: its largest distance from it over
    the last quarter exceeds the one over the first quarter."""
    if not all(math.isfinite(v) for v in step):
        return True
    quarter = len(step) // 4
    return max(abs(v - final) for v in step[-quarter:]) > max(abs(v - final) for v in step[:quarter])


def main():
    out = json.loads(subprocess.run([sys.argv[1], sys.argv[2]], capture_output=True, check=True).stdout)
    for x, q in out["quantizer"]:
        check(q == quantize(x), f"quantizer {x!r}: {q!r} != {quantize(x)!r}")

    for case in out["latencies"]:
        samples = 88 * case["exponentials"] + 96 * case["highpass"] + 32 * case["bounce"] + 136 * case["fir"]
        if samples:
            samples += 72
        check(case["samples"] == samples, f"latency {case}")

    s = out["stages"]
    fs, x = s["fs"], s["x"]
    check(s["exponentialZeroAmplitude"] == x, "exponential stage of amplitude 0 is the identity")
    # One partial block: both states stay 0, every sample is scaled by 1 - g.
    a, tau = 0.5, 1e-8
    alpha = 1 - math.exp(-1 / (fs * tau * (1 + a)))
    g = quantize(a / (1 + a - alpha))
    for got, xi in zip(s["exponentialPartialBlock"], x[:5]):
        check(abs(got - xi * (1 - g)) <= 1e-15 * max(1, abs(xi)), "exponential stage on a partial block")
    # A constant c: the running sum of block b is 8 (b + 1) c, at most the samples present.
    scale = 1 / (2 * fs * s["highpassTau"])
    for i, got in enumerate(s["highpassConstant"]):
        total = 0.25 * min(len(s["highpassConstant"]), (i // 8 + 1) * 8)
        want = 0.25 + (2 * total - 0.25) * scale
        check(abs(got - want) <= 1e-15, f"high-pass stage on a constant, sample {i}")

    for k, case in enumerate(out["stability"]):
        # A loop with an integrator follows a step to 1.
        unstable = grows(closed_loop_step(case["factors"], case["samples"]), 1.0)
        check(case["placement"] == ("unstable" if unstable else "stable"),
              f"stability case {k}: {case['placement']}, but the step {'grows' if unstable else 'settles'}")

    if failures:
        for f in failures:
            print("FAILED:", f)
        sys.exit(1)
    print("PEER CHECK OK (python):", len(out["quantizer"]), "coefficients,", len(out["latencies"]), "latencies,",
          len(out["stability"]), "closed loops")


main()
