"""A CSV file read through the parse cache against numpy.loadtxt: the samples agree, the cache
image is a shared object that readelf reads without complaint, a second run reads the cache,
and a source touched after its image is parsed again."""
import json
import os
import subprocess
import sys
import tempfile

import numpy


def dump(tool, source, cache):
    out = subprocess.run([tool, source, cache, str(1 << 24)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        source = os.path.join(root, "wave.csv")
        rng = numpy.random.default_rng(7)
        table = rng.uniform(-1, 1, size=(500, 3))
        numpy.savetxt(source, table, delimiter=",", fmt="%.17g")
        cache = os.path.join(root, "cache")
        expected = numpy.loadtxt(source, delimiter=",")

        first = dump(tool, source, cache)
        got = numpy.array(first["samples"]).reshape(-1, first["channels"])
        if first["cached"] or not numpy.array_equal(got, expected):
            print("first run: samples differ from numpy.loadtxt or came from the cache")
            failures += 1
        images = [f for f in os.listdir(cache) if f.endswith(".wave")]
        if len(images) != 1 or not os.path.exists(os.path.join(cache, "index")):
            print("cache folder holds", os.listdir(cache))
            failures += 1
        else:
            image = os.path.join(cache, images[0])
            check = subprocess.run(["readelf", "-a", "-W", image], capture_output=True, text=True)
            if check.returncode != 0 or check.stderr or "DYN (Shared object file)" not in check.stdout:
                print("readelf:", check.stderr)
                failures += 1
            if subprocess.run(["objdump", "-h", image], capture_output=True).returncode != 0:
                print("objdump -h failed")
                failures += 1

            second = dump(tool, source, cache)
            if not second["cached"] or second["samples"] != first["samples"]:
                print("second run did not read the cache")
                failures += 1
            stamp = os.stat(image).st_mtime
            os.utime(source, (stamp + 10, stamp + 10))
            third = dump(tool, source, cache)
            if third["cached"] or third["samples"] != first["samples"]:
                print("a touched source was not parsed again")
                failures += 1
    print("%d check(s) failed" % failures if failures else "all checks passed")
    return 1 if failures else 0


sys.exit(main())
