"""Writes the nine columns of n demodulator samples with h5py, as the writer stores them, and
prints the seconds spent: wall and CPU time of the whole write, then wall and CPU time of its
sync alone (0 0 without "sync").

usage: h5py_baseline.py PATH N module|extendible columns|records [sync]

"columns": the nine arrays are made first; the time runs from creating the file to closing
it. "records": the samples are made first as a numpy structured array laid out as the
writer's 64-byte records; the time also covers taking each column out of them, the work the
writer does from its records.

"sync": the file is replaced as the writer replaces its files: written under a temporary name
beside PATH, synced, renamed over PATH, and the folder synced; the time covers all of it."""
import os
import sys
import time

import h5py
import numpy

RECORD = numpy.dtype({
    "names": ["timestamp", "x", "y", "frequency", "phase", "bits", "trigger", "auxin0", "auxin1"],
    "formats": [numpy.uint64, numpy.float64, numpy.float64, numpy.float64, numpy.float64, numpy.uint32,
                numpy.uint32, numpy.float64, numpy.float64],
    "offsets": [0, 8, 16, 24, 32, 40, 44, 48, 56],
    "itemsize": 64,
})


def prepared_columns(n):
    i = numpy.arange(n, dtype=numpy.uint64)
    return {
        "auxin0": numpy.full(n, 1.5), "auxin1": numpy.full(n, 2.5),
        "dio": numpy.full(n, 0xFF, dtype=numpy.uint64), "frequency": numpy.full(n, 1e6),
        "phase": i.astype(numpy.float64) * 1e-3, "timestamp": i * 64 + 1000000000,
        "trigger": numpy.zeros(n, dtype=numpy.uint64), "x": i.astype(numpy.float64) * 1e-6,
        "y": i.astype(numpy.float64) * -1e-6,
    }


def records_of(columns, n):
    records = numpy.empty(n, dtype=RECORD)
    for name in RECORD.names:
        records[name] = columns["dio" if name == "bits" else name]
    return records


# Column name and (record field, stored type): the writer widens the 32-bit bits to 64.
FROM_RECORDS = {
    "auxin0": ("auxin0", None), "auxin1": ("auxin1", None), "dio": ("bits", numpy.uint64),
    "frequency": ("frequency", None), "phase": ("phase", None), "timestamp": ("timestamp", None),
    "trigger": ("trigger", numpy.uint64), "x": ("x", None), "y": ("y", None),
}


def write(path, n, form, columns):
    with h5py.File(path, "w") as f:
        group = f.create_group("/000/dev8/demods/0/sample")
        for name, values in columns():
            if form == "module":
                group.create_dataset(name, data=values)
            else:
                group.create_dataset(name, data=values, chunks=(min(max(n, 100), 100000),), maxshape=(None,))


def replace_durably(temporary, path):
    """Syncs the written file, renames it over path and syncs the folder."""
    fd = os.open(temporary, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, path)
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def main(path, n, form, source, sync):
    columns = prepared_columns(n)
    if source == "records":
        records = records_of(columns, n)
        del columns

        def made():
            for name, (field, stored) in FROM_RECORDS.items():
                yield name, numpy.ascontiguousarray(records[field], dtype=stored)
    else:
        made = columns.items
    target = path + ".partial" if sync else path
    start, cpu_start = time.perf_counter(), time.process_time()
    write(target, n, form, made)
    sync_start, sync_cpu_start = time.perf_counter(), time.process_time()
    if sync:
        replace_durably(target, path)
    end, cpu_end = time.perf_counter(), time.process_time()
    print(end - start, cpu_end - cpu_start, end - sync_start, cpu_end - sync_cpu_start)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "columns",
         len(sys.argv) > 5 and sys.argv[5] == "sync")
