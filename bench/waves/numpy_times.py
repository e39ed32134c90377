"""Times numpy on the formulas of the waveform benchmark: sine, gauss and the sum of two
waveforms, at 10^6 and 10^7 samples. Prints one line per case: name, samples, seconds."""

import sys
import timeit

import numpy as np


def main():
    for n in (10**6, 10**7):
        i = np.arange(n, dtype=float)
        a = np.sin(i * 0.001)
        b = np.cos(i * 0.001)
        cases = {
            "sine": lambda: 0.8 * np.sin(i * (2.0 * 7.0 * 3.141592653589793) / n + 0.25),
            "gauss": lambda: 0.9 * np.exp(-((i - n / 2) ** 2) / (2.0 * (n / 8) ** 2)),
            "add": lambda: a + b,
        }
        for name, run in cases.items():
            seconds = min(timeit.repeat(run, number=1, repeat=5))
            print("numpy %-6s %9d samples: %.4f s" % (name, n, seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
