#!/usr/bin/python3
"""Independent check of the built-ins' instruction words.

Runs builtin-words into a fresh folder, then for every record file assembles it with wavik-asm
and decodes each word with the codegen tests' decoder (layout written down there, not taken
from the compiler), and recomputes every play configuration word from the fields of its play
marker with the word layout below, and every node value word (single and double precision with
struct, integer, frequency and phase words with exact integer arithmetic) from the value the
call was given.

usage: check_builtin_words.py BUILTIN_WORDS WAVIK_ASM DECODER_FOLDER
"""
import math
import pathlib
import struct
from fractions import Fraction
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


MASK32 = 0xFFFFFFFF
MASK64 = (1 << 64) - 1


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def split64(w):
    w &= MASK64
    return [w & MASK32, w >> 32]


def phase_word(degrees):
    scaled = f32(f32(degrees) * f32(23301.689453125))
    a = int(math.floor(abs(scaled) + 0.5)) * (1 if scaled >= 0 else -1)
    a &= MASK32
    if a == 0x400000:
        return a
    if a & 0x400000:
        return a | 0xFFC00000
    return a & 0x3FFFFF


def expected_words(kind, value, rate):
    if kind == "Float":
        return [struct.unpack("<I", struct.pack("<f", value))[0]]
    if kind == "Double":
        return list(struct.unpack("<II", struct.pack("<d", value)))
    if kind == "Long":
        return split64(math.trunc(value))
    if kind == "Integer":
        return [math.trunc(value) & MASK32]
    if kind == "Frequency":
        return split64(math.trunc(Fraction(value) * (1 << 48) / Fraction(rate)))
    if kind == "Phase":
        return [phase_word(value)]
    raise ValueError(kind)


# Where each kind of write puts its value words.
VALUE_ADDRESSES = [[18, 19], [23, 25], [142, 143], [112], [113], [114], [115]]


def stored_words(lines):
    """Runs the block's register loads and returns the words stored to each I/O address."""
    regs, stores = {0: 0}, {}
    for line in lines:
        parts = line.replace("[", " ").replace("]", " ").split()
        if not parts:
            continue
        if parts[0] in ("addi", "addiu"):
            dest, src, imm = int(parts[1][1:]), int(parts[2][1:]), int(parts[3])
            regs[dest] = (regs.get(src, 0) + (imm << 12 if parts[0] == "addiu" else imm)) & MASK32
        elif parts[0] == "st":
            stores.setdefault(int(parts[2]), []).append(regs.get(int(parts[1][1:]), 0) & MASK32)
    return stores


def check_values(path):
    problems, count = [], 0
    lines = path.read_text().splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("; value "):
            continue
        _, _, kind, value, rate = line.split()
        block = []
        for following in lines[i + 1:]:
            if following.startswith("; "):
                break
            block.append(following)
        stores = stored_words(block)
        expected = expected_words(kind, float(value), float(rate))
        for addresses in VALUE_ADDRESSES:
            if addresses[0] in stores:
                actual = [stores[a][0] for a in addresses[:len(expected)] if a in stores]
                break
        else:
            actual = []
        count += 1
        if actual != expected:
            problems.append(f"{path.name}: {line}: expected {[hex(w) for w in expected]}, "
                            f"the compiler stored {[hex(w) for w in actual]}")
        if 20 in stores and stores[20] != [0x3F800000]:
            problems.append(f"{path.name}: {line}: third value {stores[20]}")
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
        words, plays, values, problems = 0, 0, 0, []
        for case in sorted(pathlib.Path(folder).glob("*.asm")):
            count, found = decode_words.check_case(wavik_asm, case)
            if count == 0:
                problems.append(f"{case.name}: does not assemble")
            words += count
            problems += found
            count, found = check_plays(case)
            plays += count
            problems += found
            count, found = check_values(case)
            values += count
            problems += found
    for p in problems:
        print(p)
    print(f"decoded {words} words, recomputed {plays} play words and {values} value words")
    return 1 if problems or words == 0 or plays == 0 or values == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
