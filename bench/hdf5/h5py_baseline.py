"""Writes the nine columns of n demodulator samples with h5py, as the writer stores them, and
prints the seconds spent from creating the file to closing it (the arrays are made first).

usage: h5py_baseline.py PATH N module|extendible"""
import sys
import time

import h5py
import numpy


def main(path, n, form):
    i = numpy.arange(n, dtype=numpy.uint64)
    columns = {
        "auxin0": numpy.full(n, 1.5), "auxin1": numpy.full(n, 2.5),
        "dio": numpy.full(n, 0xFF, dtype=numpy.uint64), "frequency": numpy.full(n, 1e6),
        "phase": i.astype(numpy.float64) * 1e-3, "timestamp": i * 64 + 1000000000,
        "trigger": numpy.zeros(n, dtype=numpy.uint64), "x": i.astype(numpy.float64) * 1e-6,
        "y": i.astype(numpy.float64) * -1e-6,
    }
    start = time.perf_counter()
    with h5py.File(path, "w") as f:
        group = f.create_group("/000/dev8/demods/0/sample")
        for name, values in columns.items():
            if form == "module":
                group.create_dataset(name, data=values)
            else:
                group.create_dataset(name, data=values, chunks=(min(max(n, 100), 100000),), maxshape=(None,))
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
