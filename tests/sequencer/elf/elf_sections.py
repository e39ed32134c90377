"""Prints every section of an ELF image as 'name type flags addr align size hexdata', one a
line, read by pyelftools: an independent parser of the images the tests write. With
--segments: every segment as 'type flags vaddr paddr align filesz memsz' and the names of the
sections it holds."""
import sys

from elftools.elf.elffile import ELFFile

if sys.argv[1] == "--segments":
    with open(sys.argv[2], "rb") as f:
        elf = ELFFile(f)
        for seg in elf.iter_segments():
            names = [s.name for s in elf.iter_sections() if s.name and seg.section_in_segment(s)]
            print(seg["p_type"], seg["p_flags"], seg["p_vaddr"], seg["p_paddr"], seg["p_align"],
                  seg["p_filesz"], seg["p_memsz"], *names)
    sys.exit(0)

with open(sys.argv[1], "rb") as f:
    elf = ELFFile(f)
    print(elf.elfclass, elf.little_endian, elf["e_type"], elf["e_machine"], elf["e_entry"], elf["e_shstrndx"])
    for s in elf.iter_sections():
        print(s.name, s["sh_type"], s["sh_flags"], s["sh_addr"], s["sh_addralign"], s["sh_size"], s.data().hex())
