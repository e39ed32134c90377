"""Prints what the descriptive sections of a program image hold, read by pyelftools: the
section names in order, ".c" and ".asm" (inflated with zlib when --compressed is given),
".arguments" and ".version_json" parsed as JSON (keys in file order), ".version_bin" as four
words and its tag as text, and ".required_sample_rate" as a float when present."""
import json
import struct
import sys
import zlib

from elftools.elf.elffile import ELFFile

compressed = "--compressed" in sys.argv
with open(sys.argv[-1], "rb") as f:
    elf = ELFFile(f)
    sections = {s.name: s for s in elf.iter_sections()}
    print(*[s.name for s in elf.iter_sections() if s.name])
    for name in (".c", ".asm"):
        data = sections[name].data()
        print(name, repr((zlib.decompress(data) if compressed else data).decode()))
    for name in (".arguments", ".version_json"):
        print(name, json.dumps(json.loads(sections[name].data().decode())))
    words = struct.unpack("<4I", sections[".version_bin"].data())
    print(".version_bin", *words, sections[".version_bin"].data()[4:8].decode())
    if ".required_sample_rate" in sections:
        print(".required_sample_rate", struct.unpack("<f", sections[".required_sample_rate"].data())[0])
    for s in elf.iter_sections():
        if s.name and s["sh_type"] == "SHT_PROGBITS" and s.name.startswith(".") and not s.name.startswith(".text"):
            assert (s["sh_flags"], s["sh_addr"], s["sh_addralign"]) == (0, 0, 4), s.name
