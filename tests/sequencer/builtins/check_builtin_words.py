#!/usr/bin/python3
"""Independent check of the built-ins' instruction words.

Runs builtin-words into a fresh folder, then for every record file assembles it with wavik-asm
and decodes each word with the codegen tests' decoder (layout written down there, not taken
from the compiler), and recomputes every play configuration word from the fields of its play
marker with the word layout below.

usage: check_builtin_words.py BUILTIN_WORDS WAVIK_ASM DECODER_FOLDER
"""
import pathlib
import subprocess
import sys
import tempfile


def pack(mask, rate, param, aux, markers, extra, no_wave, hold):
    """The play configuration word, from the least significant bit."""
    silent = no_wave or hold
    word = 1 if silent else mask & 3
    effective = rate  # the fallback rate is -1
    if effective >= 0:
        word |= (effective & 0xF) << 2
    word |= (0x27C if hold else param & 0x3FFF) << 6
    if aux:
        word |= (mask & 3) << 20
    if effective < 0:
        word |= 1 << 22
    if silent:
        word |= 1 << 23
    word |= (markers & 0xF) << 24
    word |= (extra & 3) << 28
    return word


def check_plays(path):
    problems, count = [], 0
    for line in path.read_text().splitlines():
        if not line.startswith("; play "):
            continue
        fields = [int(x) for x in line.split()[2:]]
        *settings, word = fields
        count += 1
        expected = pack(*settings)
        if expected != word:
            problems.append(f"{path.name}: {line}: the fields give {expected:#010x}, the compiler {word:#010x}")
    return count, problems


def main():
    tool, wavik_asm, decoder = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    sys.path.insert(0, str(decoder))
    import decode_words  # noqa: E402

    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run([tool, folder], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stderr)
            return 1
        words, plays, problems = 0, 0, []
        for case in sorted(pathlib.Path(folder).glob("*.asm")):
            count, found = decode_words.check_case(wavik_asm, case)
            if count == 0:
                problems.append(f"{case.name}: does not assemble")
            words += count
            problems += found
            count, found = check_plays(case)
            plays += count
            problems += found
    for p in problems:
        print(p)
    print(f"decoded {words} words, recomputed {plays} play words")
    return 1 if problems or words == 0 or plays == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
