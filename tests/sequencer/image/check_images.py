"""Compiles the programs beside this script for one device code with wavik-compile and checks
every program image it writes, with pyelftools as the parser and readelf and objdump as second
readers: the header, the order, types, flags, alignment and addresses of every section, the
segments and which sections each holds, the waveform placement of the device (mapped segments
or one absolute image with zero gaps), the waveform data of a CSV file, and the descriptive
sections (inflated with zlib when compressed, JSON parsed).

usage: check_images.py WAVIK_COMPILE CODE WORK"""
import json
import math
import os
import re
import struct
import subprocess
import sys
import zlib
from dataclasses import dataclass

from elftools.elf.elffile import ELFFile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")
WAVES = os.path.join(HERE, "waves")

SHT_PROGBITS, SHT_STRTAB, SHT_NOBITS = 1, 3, 8
SHF_ALLOC, SHF_EXECINSTR = 2, 4
PF_X, PF_R = 1, 4
PT_LOAD = 1
PAGE = 4096

# What the image depends on per device code: ELF base address (the entry), sample format,
# mapped waveform segments, target tag and name, maximum image size.
@dataclass(frozen=True)
class Device:
    entry: int
    sample_format: int
    mapped: bool
    tag: str
    target: str
    max_elf_size: int


DEVICES = {
    1: Device(0xD0000000, 0, False, "ostr", "ostrand", 0x10000000),
    2: Device(0x80000000, 1, True, "pelm", "pelmar", 0x10000000),
    4: Device(0xD0000000, 0, False, "ostr", "ostrand", 0x10000000),
    8: Device(0, 2, True, "tavr", "tavrish", 0x80000000),
    16: Device(0, 1, True, "tavr", "tavrish", 0x80000000),
    32: Device(0, 1, True, "tavr", "tavrish", 0x80000000),
}

DESCRIPTIVE = [".filename", ".c", ".asm", ".linenr", ".nodes", ".channels", ".required_sample_rate", ".timing",
               ".waveforms", ".arguments", ".version_json", ".version_bin"]


@dataclass(frozen=True)
class Case:
    program: str
    codes: tuple
    compress: bool = False
    waves: bool = False  # registers the CSV folder
    placeholders: int = 0  # waveforms without samples
    json_type: str = ""  # compiles through the JSON options for this device type
    sample_rate: float = math.nan  # the JSON "samplerate"; the image then carries it


PLAYING = (1, 2, 4, 16, 32)  # code 8 plays no waveforms of its own
CASES = [
    Case("no_waves", (1, 2, 4, 8, 16, 32)),
    Case("no_waves", (1, 16), compress=True),
    Case("played_waves", PLAYING),
    Case("placeholders", PLAYING, placeholders=3),
    Case("file_wave", PLAYING, compress=True, waves=True),
    Case("qa_loop", (8,)),
    Case("sample_rate", (8, 16)),  # the constant is known, but no rate was configured
    Case("sample_rate", (2,), json_type="KORAX8", sample_rate=2.4e9),
    Case("sample_rate", (4,), json_type="ZIVID"),
    Case("no_waves", (16,), json_type="TRVSG8"),
]


class Checker:
    def __init__(self, image, case, code, destination):
        self.image = image
        self.case = case
        self.device = DEVICES[code]
        self.destination = destination
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def run(self):
        self.binutils()
        with open(self.image, "rb") as f:
            elf = ELFFile(f)
            self.header(elf)
            sections = list(elf.iter_sections())
            names = [s.name for s in sections]
            self.expect(sections[0]["sh_type"] == "SHT_NULL", "section 0 is not the null section")
            self.expect(names[1] == ".shstrtab" and sections[1]["sh_type"] == "SHT_STRTAB"
                        and elf["e_shstrndx"] == 1, "section 1 is not the string table")
            text = names.index(".text") if ".text" in names else -1
            if not self.expect(text > 0, "no .text section"):
                return self.failures
            self.descriptive(sections[text + 1:])
            self.text_section(sections[text])
            index = json.loads(self.data(elf, ".waveforms"))["waveforms"]
            self.waveform_sections(sections[2:text], index)
            self.segments(elf, sections[text])
        return self.failures

    @staticmethod
    def data(elf, name):
        return elf.get_section_by_name(name).data()

    def binutils(self):
        readelf = subprocess.run(["readelf", "-a", "-W", self.image], capture_output=True, text=True)
        self.expect(readelf.returncode == 0 and readelf.stderr == "", "readelf complains: " + readelf.stderr.strip())
        objdump = subprocess.run(["objdump", "-h", self.image], capture_output=True, text=True)
        self.expect(objdump.returncode == 0 and ".version_bin" in objdump.stdout,
                    "objdump -h fails: " + objdump.stderr.strip())
        self.readelf_mapping = parse_mapping(readelf.stdout)

    def header(self, elf):
        ident = elf["e_ident"]
        self.expect(elf.elfclass == 32 and elf.little_endian, "not a 32-bit little-endian image")
        self.expect(ident["EI_OSABI"] == "ELFOSABI_SYSV" and ident["EI_ABIVERSION"] == 0, "OS ABI is not System V 0")
        self.expect(elf["e_type"] == "ET_EXEC", "type is %s, not executable" % elf["e_type"])
        self.expect(elf["e_machine"] == "EM_NONE", "machine is %s" % elf["e_machine"])
        self.expect(elf["e_entry"] == self.device.entry, "entry 0x%x, not 0x%x" % (elf["e_entry"], self.device.entry))

    def descriptive(self, sections):
        names = [s.name for s in sections]
        wanted = [n for n in DESCRIPTIVE if n != ".required_sample_rate" or not math.isnan(self.case.sample_rate)]
        if not self.expect(names == wanted, "descriptive sections %s" % names):
            return
        for s in sections:
            self.expect((s["sh_type"], s["sh_flags"], s["sh_addr"], s["sh_addralign"]) == ("SHT_PROGBITS", 0, 0, 4),
                        "%s is not a plain data section" % s.name)
        data = {s.name: s.data() for s in sections}
        self.expect(data[".filename"] == os.path.basename(self.destination).encode(), ".filename")
        with open(os.path.join(PROGRAMS, self.case.program + ".wvk"), "rb") as f:
            source = f.read()
        source_section, listing = data[".c"], data[".asm"]
        if self.case.compress:
            self.expect(source_section[:2] == b"\x78\xda" and listing[:2] == b"\x78\xda", "not zlib level 9")
            source_section, listing = zlib.decompress(source_section), zlib.decompress(listing)
        self.expect(source_section == source, ".c is not the program text")
        self.expect(listing.decode().endswith("\n") and "\n        " in "\n" + listing.decode(), ".asm is no listing")
        self.line_numbers(data[".linenr"])
        self.expect(len(data[".nodes"]) % 8 == 0, ".nodes is not made of word pairs")
        channels = struct.unpack("<2I", data[".channels"]) if len(data[".channels"]) == 8 else None
        self.expect(channels is not None and channels[1] in (0, 1), ".channels is not a mask and a flag")
        self.expect(data[".timing"] == b"", ".timing without a timing report")
        if not math.isnan(self.case.sample_rate):
            rate = data[".required_sample_rate"]
            self.expect(len(rate) == 4 and struct.unpack("<f", rate)[0] == struct.unpack(
                "<f", struct.pack("<f", self.case.sample_rate))[0], ".required_sample_rate")
        for name in (".waveforms", ".arguments", ".version_json"):
            self.expect(data[name].endswith(b"\n") and b"\n" not in data[name][:-1], name + " is not one line")
        arguments = json.loads(data[".arguments"], object_pairs_hook=list)
        waves = [WAVES] if self.case.waves or self.case.json_type else ""
        self.expect(arguments == [("destination", self.destination), ("waves", waves)], ".arguments %s" % arguments)
        self.version(data[".version_bin"], json.loads(data[".version_json"], object_pairs_hook=list))

    def line_numbers(self, linenr):
        if not self.expect(len(linenr) % 16 == 0 and linenr, ".linenr is not made of four-word records"):
            return
        records = list(struct.iter_unpack("<IIIi", linenr))
        self.expect(all(r[0] == i and r[1] == i for i, r in enumerate(records)), ".linenr does not count instructions")
        counters = [r[2] for r in records]
        self.expect(counters[0] >= 1 and counters == sorted(set(counters)), ".linenr line counter does not advance")

    def version(self, binary, version):
        if not self.expect(len(binary) == 16, ".version_bin is not four words"):
            return
        words = struct.unpack("<4I", binary)
        self.expect(binary[4:8] == self.device.tag.encode(), ".version_bin tag %r" % binary[4:8])
        self.expect(words[2] != 0 and words[3] == 0, ".version_bin words 2 and 3")
        self.expect(version == [("compiler", str(words[0])), ("target", self.device.target),
                                ("bitstream", str(words[2]))], ".version_json %s" % version)

    def text_section(self, text):
        self.expect(text["sh_type"] == "SHT_PROGBITS" and text["sh_flags"] == SHF_ALLOC | SHF_EXECINSTR
                    and text["sh_addr"] == self.device.entry and text["sh_addralign"] == 64,
                    ".text is not executable code at the entry")
        self.expect(text["sh_size"] > 0 and text["sh_size"] % 4 == 0, ".text is not 32-bit words")

    def waveform_sections(self, sections, index):
        """Pairs every waveform section with its gap section and its entry of the waveform index,
        then checks what each holds."""
        entries = {w["name"]: w for w in index}
        self.waves = []
        position = 0
        while position < len(sections):
            gap = None
            if sections[position].name.startswith(".dd_"):
                gap = sections[position]
                position += 1
            s = sections[position] if position < len(sections) else None
            name = s.name[len(".wf_"):] if s is not None and s.name.startswith(".wf_") else None
            if not self.expect(name in entries and (gap is None or gap.name == ".dd_" + name),
                               "section %s is no waveform of the index" % (s.name if s is not None else gap.name)):
                return
            self.waves.append((entries[name], gap, s))
            position += 1
        names = [w["name"] for w, _, _ in self.waves]
        if self.device.mapped:
            # Every used waveform, by ascending index: the order of the index.
            self.expect(names == [w["name"] for w in index], "mapped waveforms %s" % names)
        else:
            # The waveforms with samples, by ascending address.
            addresses = [s["sh_addr"] for _, _, s in self.waves]
            self.expect(sorted(names) == sorted(w["name"] for w in index if int(w["length"]) != 0)
                        and addresses == sorted(addresses), "absolute waveforms %s" % names)

        nobits = 0
        for w, gap, s in self.waves:
            size = int(w["channels"]) * int(w["length"]) * 2
            align = s["sh_addralign"]
            self.expect(s["sh_flags"] == SHF_ALLOC and align in (64, PAGE) and s["sh_addr"] % align == 0
                        and s["sh_size"] == size, "%s: flags, alignment, address or size" % s.name)
            if s["sh_type"] == "SHT_NOBITS":
                nobits += 1
            else:
                self.expect(s["sh_type"] == "SHT_PROGBITS", "%s type %s" % (s.name, s["sh_type"]))
            if gap is not None:
                self.expect(not self.device.mapped, "%s in a mapped image" % gap.name)
                self.expect(gap["sh_type"] == "SHT_PROGBITS" and gap["sh_flags"] == SHF_ALLOC
                            and gap["sh_addralign"] == align and gap["sh_addr"] + gap["sh_size"] == s["sh_addr"]
                            and gap.data() == bytes(gap["sh_size"]), "%s is not a zero gap in front" % gap.name)
        # Mapped images leave placeholders out of the file; absolute images hold their zeros.
        self.expect(nobits == (self.case.placeholders if self.device.mapped else 0),
                    "%d waveforms without file space" % nobits)
        if not self.device.mapped:
            zero = sum(1 for _, _, s in self.waves if s.data() == bytes(s["sh_size"]))
            self.expect(zero == self.case.placeholders, "%d all-zero waveforms" % zero)
            self.gaps(len(index))
        if self.case.waves:
            self.csv_samples()

    def gaps(self, count):
        """Absolute placement: the waveform area starts behind the waveform table, and every gap
        section fills the space from the end of the waveform before (or the start of the area)
        to its waveform, rounded down to that waveform's alignment. The table holds 32 bytes per
        used waveform and 84 more, in whole pages; the programs here have no empty waveforms, so
        the index counts them all."""
        end = self.device.entry + (-(-(32 * count + 84) // PAGE) * PAGE if count else 0)
        for w, gap, s in self.waves:
            expected = (s["sh_addr"] - end) & ~(s["sh_addralign"] - 1) & 0xFFFFFFFF
            self.expect((gap["sh_size"] if gap is not None else 0) == expected,
                        "%s: gap of %d bytes expected" % (s.name, expected))
            end = (s["sh_addr"] + s["sh_size"]) & 0xFFFFFFFF

    def csv_samples(self):
        with open(os.path.join(WAVES, "pulse.csv")) as f:
            rows = [[float(x) for x in line.split(",")] for line in f if line.strip()]
        found = [s for w, _, s in self.waves if w["name"] == "pulse"]
        if not self.expect(len(found) == 1, "no waveform from pulse.csv"):
            return
        section = found[0]
        length = section["sh_size"] // 4
        frames = rows + [[0.0, 0.0]] * (length - len(rows))
        words = [encode(x, self.device.sample_format) for frame in frames for x in frame]
        self.expect(section.data() == struct.pack("<%dH" % len(words), *words), "pulse.csv samples differ")

    def segments(self, elf, text):
        segments = list(elf.iter_segments())
        if not self.expect(len(segments) == len(self.waves) + 1, "%d segments" % len(segments)):
            return
        mapping = []
        for seg, (w, gap, s) in zip(segments, self.waves):
            members = [gap, s] if gap is not None else [s]
            start = members[0]["sh_addr"]
            self.check_segment(seg, PF_R, start, s["sh_addralign"], members, s.name)
            mapping.append([m.name for m in members])
        self.check_segment(segments[-1], PF_R | PF_X, self.device.entry, 64, [text], ".text")
        mapping.append([".text"])
        for seg, names in zip(segments, mapping):
            held = [s.name for s in elf.iter_sections() if s.name and seg.section_in_segment(s)]
            self.expect(held == names, "pyelftools: segment of %s holds %s" % (names, held))
        self.expect(self.readelf_mapping == mapping, "readelf mapping %s" % self.readelf_mapping)
        ranges = sorted((seg["p_vaddr"], seg["p_vaddr"] + seg["p_memsz"]) for seg in segments[:-1])
        self.expect(all(a[1] <= b[0] for a, b in zip(ranges, ranges[1:])), "waveform segments overlap")

    def check_segment(self, seg, flags, address, align, members, what):
        filesz = sum(m["sh_size"] for m in members if m["sh_type"] != "SHT_NOBITS")
        memsz = sum(m["sh_size"] for m in members)
        self.expect(seg["p_type"] == "PT_LOAD" and seg["p_flags"] == flags and seg["p_vaddr"] == address
                    and seg["p_paddr"] == address and seg["p_align"] == align,
                    "segment of %s: type, flags, address or alignment" % what)
        self.expect(seg["p_filesz"] == filesz and seg["p_memsz"] == memsz, "segment of %s: sizes" % what)
        self.expect(filesz == 0 or seg["p_offset"] == members[0]["sh_offset"], "segment of %s: offset" % what)
        self.expect(seg["p_offset"] % align == address % align, "segment of %s: offset not congruent" % what)


def encode(x, sample_format):
    """One wave memory word of a sample without markers."""
    def scaled(full):
        v = max(-1.0, min(1.0, x)) * full
        return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)
    word = scaled(32767) if sample_format == 1 else scaled(8191) * 4
    return word & 0xFFFF


def parse_mapping(readelf):
    lines = readelf.split("Section to Segment mapping:")[-1].splitlines()
    return [line.split()[1:] for line in lines if re.match(r"^\s+\d\d\s", line)]


def compile_case(tool, case, code, work):
    name = "%s-%d%s%s" % (case.program, code, "-z" if case.compress else "", "-json" if case.json_type else "")
    source = os.path.join(PROGRAMS, case.program + ".wvk")
    image = os.path.join(work, name + ".elf")
    if os.path.exists(image):
        os.remove(image)
    if case.json_type:
        destination = "out/" + name + ".elf"
        options = {"filename": destination, "wavepath": WAVES}
        if not math.isnan(case.sample_rate):
            options["samplerate"] = case.sample_rate
        command = [tool, source, "--json", json.dumps(options), "--type", case.json_type, "--elf", image]
    else:
        destination = image
        command = [tool, source, "--device", str(code), "--elf", image]
        command += ["--waves", WAVES] if case.waves else []
        command += ["--compress"] if case.compress else []
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        return name, ["wavik-compile failed: " + result.stdout + result.stderr]
    failures = Checker(image, case, code, destination).run()
    if case.json_type:
        reply = json.loads(result.stdout)
        if reply.get("maxelfsize") != DEVICES[code].max_elf_size or os.path.getsize(image) % 4:
            failures.append("JSON result %s or image size %d" % (reply, os.path.getsize(image)))
    return name, failures


def main():
    tool, code, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(work, exist_ok=True)
    failed = 0
    cases = [c for c in CASES if code in c.codes]
    for case in cases:
        name, failures = compile_case(tool, case, code, work)
        print("%s: %s" % (name, "ok" if not failures else "FAILED"))
        for failure in failures:
            print("  " + failure)
        failed += bool(failures)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
