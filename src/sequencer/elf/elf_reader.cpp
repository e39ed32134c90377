#include "sequencer/elf/elf_reader.hpp"

#include <algorithm>

#include <gelf.h>
#include <libelf.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "sequencer/elf/elf_exception.hpp"
#include "sequencer/elf/elf_handles.hpp"

namespace orvane::sequencer {
namespace {

using detail::ElfHandle;
using detail::FileHandle;

bool hasElfMagic(std::span<const char> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

}  // namespace

ElfReader::~ElfReader() { unload(); }

void ElfImageRelease::operator()(char* bytes) const {
  if (mappedSize > 0) {
    ::munmap(bytes, mappedSize);
  } else {
    delete[] bytes;
  }
}

std::unique_ptr<char[], ElfImageRelease> ElfReader::allocateImage(std::size_t size) {
  // A read into fresh memory faults every page in: for an image of hundreds of MiB, 4 KiB pages
  // cost more than the read itself, so large images ask for huge pages (one fault per 2 MiB).
  constexpr std::size_t kLargeImage = std::size_t{4} << 20;
  if (size >= kLargeImage) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
      ::madvise(memory, size, MADV_HUGEPAGE);
      return {static_cast<char*>(memory), ElfImageRelease{size}};
    }
  }
  return {new char[size], ElfImageRelease{}};
}

void ElfReader::unload() {
  sections_.clear();
  complete_.clear();
  image_ = {};
  bytes_.reset();
}

bool isElfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in || !in.read(magic, 4)) return false;
  return magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

void ElfReader::open(const std::string& path) {
  unload();
  const std::string invalid = "'" + path + "' is not a valid ELF file";
  const FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 4) {
    throw ElfException(invalid);
  }
  // One read of the whole file into memory that is not cleared first: images to upload may be
  // hundreds of MiB, and clearing them only to overwrite them costs as much as the read. A
  // copy rather than a mapping of the file: a file cut short by another program while it is
  // sent must end the upload with an error, not the process with a bus error.
  const auto size = static_cast<std::size_t>(status.st_size);
  bytes_ = allocateImage(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(file.fd, bytes_.get() + filled, size - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  image_ = std::span<char>(bytes_.get(), filled);
  if (!hasElfMagic(image_)) {
    unload();
    throw ElfException(invalid);
  }
  parse();
}

void ElfReader::parse() {
  sections_.clear();
  complete_.clear();

  const std::string unsupported = "Unsupported binary file format\n";
  if (elf_version(EV_CURRENT) == EV_NONE) throw ElfException(unsupported);
  ElfHandle handle{elf_memory(image_.data(), image_.size())};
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
      if (shdr.sh_offset > image_.size() || shdr.sh_size > image_.size() - shdr.sh_offset) {
        complete = false;
      } else {
        s.data = std::string_view(image_.data() + shdr.sh_offset, shdr.sh_size);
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
