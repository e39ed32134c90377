"""Prints every section of an ELF image as 'name type flags addr align size hexdata', one a
line, read by pyelftools: an independent parser of the images the tests write."""
import sys

from elftools.elf.elffile import ELFFile

with open(sys.argv[1], "rb") as f:
    elf = ELFFile(f)
    print(elf.elfclass, elf.little_endian, elf["e_type"], elf["e_machine"], elf["e_entry"], elf["e_shstrndx"])
    for s in elf.iter_sections():
        print(s.name, s["sh_type"], s["sh_flags"], s["sh_addr"], s["sh_addralign"], s["sh_size"], s.data().hex())
