"""The planner's instructions through the assembler and the independent word decoder.

Generates programs of whole, partial, streamed and repeated plays and trigger waits, has
planner-dump plan and build each (device code 1) and write the instruction records as an
assembler case, then runs the sequencer assembler's independent decoder over those cases: every
word must decode to the mnemonic and operands of the record that produced it.

usage: planner_asm_check.py PLANNER_DUMP WAVIK_ASM DECODE_WORDS_PY
"""

import pathlib
import random
import subprocess
import sys
import tempfile


def program(rng):
    waves = {i: rng.choice([64, 1000, 4096, 20000, 90000]) for i in range(rng.randint(2, 6))}
    lines = ["wave %d %d" % item for item in waves.items()]
    for _ in range(rng.randint(3, 20)):
        if rng.random() < 0.1:
            lines.append("wtrig")
            continue
        wave = rng.choice(list(waves))
        length = rng.choice([0, 0, 512]) if waves[wave] > 512 else 0
        lines.append("play %d %d" % (wave, length))
    return lines


def main():
    dump, wavik_asm, decoder = sys.argv[1:4]
    rng = random.Random(1214)
    with tempfile.TemporaryDirectory() as folder:
        # One planner-dump run builds every program (each ends with "end"), case{} numbered.
        text = "".join("\n".join(program(rng)) + "\nend\n" for _ in range(40))
        run = subprocess.run([dump, "--asm", str(pathlib.Path(folder) / "case{}.asm")], input=text,
                             capture_output=True, text=True)
        if run.returncode != 0 or len(run.stdout.splitlines()) != 40:
            print("planner-dump failed: %s" % run.stderr[-300:])
            return 1
        written = len(list(pathlib.Path(folder).glob("*.asm")))
        for case in sorted(pathlib.Path(folder).glob("*.asm")):
            check = subprocess.run([wavik_asm, str(case), "--device", "1"], capture_output=True, text=True)
            if check.returncode != 0:
                print("%s does not assemble: %s%s" % (case.name, check.stdout[-400:], check.stderr[-400:]))
                return 1
        result = subprocess.run(["/usr/bin/python3", decoder, wavik_asm, folder], capture_output=True, text=True)
        print(result.stdout.strip())
        print("%d programs built and decoded" % written)
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
