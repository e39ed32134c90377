"""Recomputes the grids of grid_reference_dump with numpy and compares them cell by cell.

For every grid point g the reference takes the last sample at or before g (P) and the first
sample after it (N) over all chunks in order. Without both, or when P and N lie at least twice
as far apart as the closest neighbours used so far in the row, the cell stays empty. Linear
mode takes numpy.interp at g, nearest mode the nearer of P and N (a tie takes P). A source
sampled at exactly the grid spacing and phase gives each grid point the sample on it.
"""

import math
import subprocess
import sys
import tempfile

import numpy


def expected_cells(case, times, values):
    start, step, cols = case["start"], case["step"], case["cols"]
    on_grid = case["mindelta"] == step and (case["last"] - start) % step == 0
    cells = [(math.nan, 0)] * cols
    smallest = None
    for c in range(cols):
        g = start + step * c
        column = cols - 1 - c if case["direction"] == 1 else c
        if on_grid:
            hits = numpy.nonzero(times == g)[0]
            if len(hits):
                cells[column] = (values[hits[0]], 1)
            continue
        after = int(numpy.searchsorted(times, g, side="right"))
        if after == 0 or after == len(times):
            continue
        p, n = after - 1, after
        dist = int(times[n] - times[p])
        if smallest is not None and dist >= 2 * smallest:
            continue
        if case["mode"] == 2:
            value = float(numpy.interp(g, times, values))
        else:
            value = values[n] if g - int(times[p]) > dist // 2 else values[p]
        cells[column] = (value, 1)
        smallest = dist if smallest is None else min(smallest, dist)
    return cells


def read_cases(path):
    with open(path) as f:
        lines = f.read().splitlines()
    case = None
    for line in lines:
        words = line.split()
        if words[0] == "case":
            case = {"id": int(words[1]), "chunks": []}
            for key, value in zip(words[2::2], words[3::2]):
                case[key] = int(value)
        elif words[0] == "chunk":
            numbers = words[1:]
            case["chunks"].append([(int(t), float(v)) for t, v in zip(numbers[::2], numbers[1::2])])
        elif words[0] == "cells":
            numbers = words[1:]
            case["cells"] = [(float(v), int(n)) for v, n in zip(numbers[::2], numbers[1::2])]
            yield case


def main():
    with tempfile.NamedTemporaryFile(suffix=".txt") as output:
        subprocess.run([sys.argv[1], output.name], check=True)
        failures = 0
        cases = 0
        filled = 0
        for case in read_cases(output.name):
            cases += 1
            samples = [s for chunk in case["chunks"] for s in chunk]
            times = numpy.array([t for t, _ in samples], dtype=numpy.int64)
            values = numpy.array([v for _, v in samples], dtype=numpy.float64)
            expected = expected_cells(case, times, values)
            filled += sum(count for _, count in expected)
            for k, ((got, got_count), (want, want_count)) in enumerate(zip(case["cells"], expected)):
                same_value = (math.isnan(got) and math.isnan(want)) or (
                    not math.isnan(got) and not math.isnan(want) and math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-9))
                if not same_value or got_count != want_count:
                    failures += 1
                    print(f"case {case['id']} cell {k}: got {got} ({got_count}), expected {want} ({want_count})")
        print(f"{cases} grids compared, {filled} cells filled, {failures} cells differ")
        return 1 if failures or filled == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
