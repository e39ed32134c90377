"""Compiles the session schemas with `capnp compile -ocapnp` and checks that every line of the
expected file appears in the compiler's output, in order. Leading blanks are ignored; lines of
the expected file that start with "#" are comments, except "# orvane/..." (the compiler's own
file headers).

Usage: check_schema_layout.py CAPNP SOURCE_PREFIX EXPECTED SCHEMA...
"""
import subprocess
import sys


def main(capnp, prefix, expected_file, *schemas):
    compiled = subprocess.run(
        [capnp, "compile", "-ocapnp", f"--src-prefix={prefix}", "-I", prefix, *schemas],
        capture_output=True, text=True)
    if compiled.returncode != 0:
        sys.exit(f"capnp compile failed ({compiled.returncode}):\n{compiled.stderr}")
    actual = [line.strip() for line in compiled.stdout.splitlines()]

    position = 0
    with open(expected_file, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or (line.startswith("#") and not line.startswith("# orvane/")):
                continue
            try:
                position = actual.index(line, position) + 1
            except ValueError:
                sys.exit(f"Not in the schema compiler's layout (or out of order): {line}\n\n"
                         f"Output:\n{compiled.stdout}")
    print("The schema layout is the protocol's.")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
