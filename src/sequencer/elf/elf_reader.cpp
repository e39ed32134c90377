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

const char* const kUnsupported = "Unsupported binary file format\n";

// A 32-bit little-endian image with a readable header.
void checkImageHeader(Elf* elf) {
  if (!elf || elf_kind(elf) != ELF_K_ELF || gelf_getclass(elf) != ELFCLASS32) throw ElfException(kUnsupported);
  const char* ident = elf_getident(elf, nullptr);
  if (!ident || ident[EI_DATA] != ELFDATA2LSB || !elf32_getehdr(elf)) throw ElfException(kUnsupported);
}

// `fd` is an open regular file of at least four bytes, else "'<path>' is not a valid ELF file".
void checkImageFile(int fd, const std::string& path, struct stat& status) {
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 4) {
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
}

// Reads `size` bytes at `offset`; false when fewer arrive.
bool readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(fd, into + filled, size - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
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
  const FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  checkImageFile(file.fd, path, status);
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
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
  parse();
}

void ElfReader::parse() {
  sections_.clear();
  complete_.clear();

  if (elf_version(EV_CURRENT) == EV_NONE) throw ElfException(kUnsupported);
  ElfHandle handle{elf_memory(image_.data(), image_.size())};
  Elf* elf = handle.elf;
  checkImageHeader(elf);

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
    s.size = static_cast<std::uint32_t>(shdr.sh_size);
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

ElfSectionProbe probeElfSection(const std::string& path, const std::string& name, std::size_t maxBytes) {
  const FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  checkImageFile(file.fd, path, status);
  char magic[4];
  if (!readAt(file.fd, magic, sizeof magic, 0) || !hasElfMagic(magic)) {
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
  if (elf_version(EV_CURRENT) == EV_NONE) throw ElfException(kUnsupported);
  // Read from the file as needed: the headers and the section names, no section's data.
  const ElfHandle handle{elf_begin(file.fd, ELF_C_READ, nullptr)};
  Elf* elf = handle.elf;
  checkImageHeader(elf);

  ElfSectionProbe probe;
  std::size_t nameTable = 0;
  std::size_t count = 0;
  if (elf_getshdrstrndx(elf, &nameTable) != 0 || elf_getshdrnum(elf, &count) != 0) return probe;
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);
  for (std::size_t index = 0; index < count; ++index) {
    Elf_Scn* scn = elf_getscn(elf, index);
    GElf_Shdr shdr;
    if (!scn || !gelf_getshdr(scn, &shdr)) break;
    const char* sectionName = elf_strptr(elf, nameTable, shdr.sh_name);
    if (sectionName == nullptr || name != sectionName) continue;
    if (shdr.sh_type == SHT_NOBITS || shdr.sh_size == 0) {
      probe.found = true;
      return probe;
    }
    // Data beyond the end of the file is not there to read.
    if (shdr.sh_offset > fileSize || shdr.sh_size > fileSize - shdr.sh_offset) return probe;
    probe.size = shdr.sh_size;
    if (probe.size <= maxBytes) {
      probe.data.resize(static_cast<std::size_t>(probe.size));
      if (!readAt(file.fd, probe.data.data(), probe.data.size(), shdr.sh_offset)) return ElfSectionProbe{};
    }
    probe.found = true;
    return probe;
  }
  return probe;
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
