#!/usr/bin/python3
"""Independent check of the sequencer assembler.

Runs wavik-asm on every case in a folder, and for each case that assembles decodes every
printed word with the instruction layout below (opcode in the top nibble, or in the top byte
for 0xf0 and above; registers in bits 27..24 and 23..20; values in the low bits) and compares
mnemonic and operands with the record of the case file that produced the word.

usage: decode_words.py WAVIK_ASM CASE_FOLDER
"""
import pathlib
import re
import subprocess
import sys

# Top nibble (below 0xf0000000) -> mnemonic. 6 is the register-register group.
NIBBLE = {0x0: "end", 0x1: "prf", 0x2: "wvf", 0x3: "wvfi", 0x4: "addi", 0x5: "addiu",
          0x7: "andi", 0x8: "andiu", 0x9: "ori", 0xa: "oriu", 0xb: "xnori", 0xc: "xnoriu",
          0xd: "ld", 0xe: "wtrig"}
FUNCTION = ["addr", "subr", "andr", "orr", "xnorr", "ssl", "ssr", "xorr"]
# Top byte of the control instructions -> mnemonic.
BYTE = {0xf0: "wprf", 0xf1: "wwvf", 0xf2: "cwvf", 0xf3: "brz", 0xf4: "brnz", 0xf5: "brgz",
        0xf6: "st", 0xf7: "trap", 0xf8: "irpt", 0xf9: "cwvfr", 0xfa: "wvfe", 0xfb: "wvfei",
        0xfc: "wvfet", 0xfd: "wtrigi", 0xfe: "jmp", 0xff: "sync"}
# Names the same word may carry.
ALIASES = {"wwvfq": "wprf"}


def field(kind, word, shift, width):
    return (kind, (word >> shift) & ((1 << width) - 1), width, shift)


def decode(word, mnemonic_hint, count):
    """(mnemonic, base, [(kind, value, width, shift)]) of one word: kind is 'r' or 'v', base
    the fixed bits. `count` is the number of operands the record gave; the hint tells apart
    words that two instructions share."""
    top = word >> 24
    if word == 0x40000000 and mnemonic_hint == "nop":
        return "nop", word, []
    if top >= 0xf0:
        name, base = BYTE[top], top << 24
        if name in ("wprf", "wwvf", "trap", "irpt", "sync"):
            return name, base, []
        if name == "cwvf":
            return name, base, [field("v", word, 0, 24)]
        if name == "wtrigi":
            return name, base, [field("v", word, 0, 5)]
        if name == "jmp":
            return name, base, [field("v", word, 0, 20)]
        if name in ("st", "cwvfr") and count == 1:
            return name, base, [field("r", word, 20, 4)]
        return name, base, [field("r", word, 20, 4), field("v", word, 0, 20)]
    nibble = word >> 28
    if nibble == 0:
        return "end", 0, []
    if nibble == 0x3 and mnemonic_hint == "wvfs":
        return "wvfs", 0x30000000, [field("v", word, 24, 1), field("r", word, 20, 4), field("v", word, 0, 20)]
    if nibble == 0xd:
        return "ld", nibble << 28, [field("r", word, 24, 4), field("v", word, 0, 20)]
    if nibble == 0x6:
        return FUNCTION[word & 7], 0x60000000 | (word & 7), [field("r", word, 24, 4), field("r", word, 20, 4)]
    fields = [field("r", word, 24, 4), field("r", word, 20, 4)]
    if count == 3:
        fields.append(field("v", word, 0, 20))
    return NIBBLE[nibble], nibble << 28, fields


def parse_case(path):
    """The records of a case file as (mnemonic, [operands]) and the label addresses."""
    records, labels = [], {}
    for line in path.read_text().splitlines():
        line = line.split("//")[0].strip()
        if not line or line.startswith(";"):
            continue
        tokens = line.split()
        if tokens[0].endswith(":"):
            labels.setdefault(tokens[0][:-1], len(records))
            continue
        lead, dest, first, src, imms, label = [], None, None, None, [], None
        for t in tokens[1:]:
            if t[0] in "dfs":
                n = int(t[1:].lstrip("R"), 0)
                if t[0] == "d":
                    dest = n
                elif t[0] == "f":
                    first = n
                else:
                    src = n
            elif t[0] == "<":
                lead = [int(x, 0) for x in t[1:-1].split(",")]
            elif t[0] == "[":
                imms = [int(x, 0) for x in t[1:-1].split(",")]
            elif t[0] == "@":
                label = t[1:]
        operands = [("v", v) for v in lead]
        operands += [("r", r) for r in (dest, first, src) if r is not None and r >= 0]
        operands += [("v", v) for v in imms]
        if label:
            operands.append(("l", label))
        records.append((tokens[0], operands))
    return records, labels


WORD_LINE = re.compile(r"^([0-9a-f]{8}): ([0-9a-f]{8}) ")


def check_case(tool, path):
    first = path.read_text().splitlines()[:1]
    device = "2"
    if first and re.match(r"^; device (\d+)", first[0]):
        device = re.match(r"^; device (\d+)", first[0]).group(1)
    run = subprocess.run([tool, str(path), "--device", device], capture_output=True, text=True)
    if run.returncode != 0:
        return 0, []
    words = [int(m.group(2), 16) for m in map(WORD_LINE.match, run.stdout.splitlines()) if m]
    records, labels = parse_case(path)
    problems = []
    if len(words) not in (len(records), len(records) + 1):
        problems.append(f"{path.name}: {len(words)} words for {len(records)} records")
    if len(words) == len(records) + 1 and words[-1] != 0:
        problems.append(f"{path.name}: appended word {words[-1]:08x} is not the end word")
    for index, ((name, operands), word) in enumerate(zip(records, words)):
        where = f"{path.name} word {index} ({word:08x}, record {name})"
        if name.startswith("#"):
            if word != int(name[1:], 0) & 0xffffffff:
                problems.append(f"{where}: a word outside the table must pass unchanged")
            continue
        decoded, base, fields = decode(word, name, len(operands))
        if decoded != ALIASES.get(name, name):
            problems.append(f"{where}: decodes as {decoded}")
            continue
        for (kind, value, width, _), operand in zip(fields, operands):
            okind, ovalue = operand
            if okind == "l":
                ovalue = labels.get(ovalue)
                if ovalue is None:
                    problems.append(f"{where}: label {operand[1]} is not defined")
                    continue
            if kind == "r" and okind != "r":
                problems.append(f"{where}: register field holds a {okind} operand")
            elif (ovalue & ((1 << width) - 1)) != value:
                problems.append(f"{where}: field {value:#x} for operand {operand[1]}")
        # Every bit outside the fixed bits and the operand fields must be clear.
        rebuilt = base
        for _, value, _, shift in fields:
            rebuilt |= value << shift
        if rebuilt != word:
            problems.append(f"{where}: stray bits, the fields give {rebuilt:08x}")
    return len(words), problems


def main():
    tool, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    total, problems = 0, []
    for case in sorted(folder.glob("*.asm")):
        count, found = check_case(tool, case)
        total += count
        problems += found
    for p in problems:
        print(p)
    print(f"decoded {total} words")
    if total == 0:
        print("no words decoded")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
