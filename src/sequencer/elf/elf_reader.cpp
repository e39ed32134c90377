#include "sequencer/elf/elf_reader.hpp"

#include <algorithm>

#include <gelf.h>
#include <libelf.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "sequencer/elf/elf_exception.hpp"

namespace orvane::sequencer {
namespace {

struct ElfHandle {
  Elf* elf;
  ~ElfHandle() {
    if (elf) elf_end(elf);
  }
};

}  // namespace

bool isElfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in || !in.read(magic, 4)) return false;
  return magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

void ElfReader::open(const std::string& path) {
  if (!isElfFile(path)) throw ElfException("'" + path + "' is not a valid ELF file");
  // One read of the whole file: images to upload may be hundreds of MiB.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  bytes_.assign(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), 0);
  in.seekg(0);
  in.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  bytes_.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  parse();
}

void ElfReader::load(std::vector<char> bytes, const std::string& name) {
  const bool magic = bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
  if (!magic) throw ElfException("'" + name + "' is not a valid ELF file");
  bytes_ = std::move(bytes);
  parse();
}

std::vector<char> ElfReader::release() {
  sections_.clear();
  complete_.clear();
  return std::exchange(bytes_, {});
}

void ElfReader::parse() {
  sections_.clear();
  complete_.clear();

  const std::string unsupported = "Unsupported binary file format\n";
  if (elf_version(EV_CURRENT) == EV_NONE) throw ElfException(unsupported);
  ElfHandle handle{elf_memory(bytes_.data(), bytes_.size())};
  Elf* elf = handle.elf;
  if (!elf || elf_kind(elf) != ELF_K_ELF || gelf_getclass(elf) != ELFCLASS32) throw ElfException(unsupported);
  const char* ident = elf_getident(elf, nullptr);
  if (!ident || ident[EI_DATA] != ELFDATA2LSB || !elf32_getehdr(elf)) throw ElfException(unsupported);

  std::size_t nameTable = 0;
  std::size_t count = 0;
  if (elf_getshdrstrndx(elf, &nameTable) != 0 || elf_getshdrnum(elf, &count) != 0) return;
  for (std::size_t index = 0; index < count; ++index) {
    Elf_Scn* scn = elf_getscn(elf, index);
    GElf_Shdr shdr;
    if (!scn || !gelf_getshdr(scn, &shdr)) break;
    ElfSection s;
    const char* name = elf_strptr(elf, nameTable, shdr.sh_name);
    s.name = name ? name : "";
    s.type = shdr.sh_type;
    s.flags = static_cast<std::uint32_t>(shdr.sh_flags);
    s.address = static_cast<std::uint32_t>(shdr.sh_addr);
    s.alignment = static_cast<std::uint32_t>(shdr.sh_addralign);
    bool complete = name != nullptr;
    if (shdr.sh_type != SHT_NOBITS && shdr.sh_size > 0) {
      // A cut-short image keeps its headers; the data beyond the end is not there to read.
      if (shdr.sh_offset > bytes_.size() || shdr.sh_size > bytes_.size() - shdr.sh_offset) {
        complete = false;
      } else {
        s.data = std::string_view(bytes_.data() + shdr.sh_offset, shdr.sh_size);
      }
    }
    sections_.push_back(std::move(s));
    complete_.push_back(complete);
  }
}

ElfSection ElfReader::section(const std::string& name) const {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].name == name) {
      if (!complete_[i]) break;
      return sections_[i];
    }
  }
  throw ElfException("section '" + name + "' not found");
}

}  // namespace orvane::sequencer
