#include "sequencer/elf/elf_writer.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>

namespace orvane::sequencer {
namespace {

constexpr std::uint32_t kDataAlignment = 4;

// Closes a descriptor when the scope ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct ElfHandle {
  Elf* elf;
  ~ElfHandle() {
    if (elf) elf_end(elf);
  }
};

Elf_Data* attach(Elf_Scn* scn, const void* bytes, std::size_t size, std::uint32_t alignment) {
  Elf_Data* data = elf_newdata(scn);
  if (!data) return nullptr;
  // libelf reads the buffer only while writing; the writer owns it until then.
  data->d_buf = size == 0 ? nullptr : const_cast<void*>(bytes);
  data->d_size = size;
  data->d_type = ELF_T_BYTE;
  data->d_align = alignment == 0 ? 1 : alignment;
  data->d_off = 0;
  data->d_version = EV_CURRENT;
  return data;
}

}  // namespace

ElfWriter::ElfWriter(std::uint16_t type) : type_(type) {}

void ElfWriter::addSection(const std::string& name, const void* data, std::uint32_t size) {
  const auto* begin = static_cast<const std::uint8_t*>(data);
  sections_.push_back({name, SHT_PROGBITS, 0, 0, kDataAlignment,
                       size == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(begin, begin + size)});
}

bool ElfWriter::write(int fd) const {
  if (elf_version(EV_CURRENT) == EV_NONE) return false;
  ElfHandle handle{elf_begin(fd, ELF_C_WRITE, nullptr)};
  Elf* elf = handle.elf;
  if (!elf) return false;
  Elf32_Ehdr* header = elf32_newehdr(elf);
  if (!header) return false;
  header->e_ident[EI_DATA] = ELFDATA2LSB;
  header->e_ident[EI_OSABI] = ELFOSABI_NONE;
  header->e_ident[EI_ABIVERSION] = 0;
  header->e_type = type_;
  header->e_machine = EM_NONE;
  header->e_version = EV_CURRENT;
  header->e_entry = static_cast<Elf32_Addr>(entry_);

  // The name table comes first so that it is section 1 whatever follows.
  std::string names(1, '\0');
  auto addName = [&names](const std::string& name) {
    const auto offset = static_cast<Elf32_Word>(names.size());
    names += name;
    names += '\0';
    return offset;
  };
  Elf_Scn* nameSection = elf_newscn(elf);
  if (!nameSection) return false;
  const Elf32_Word nameTableName = addName(".shstrtab");
  for (const Section& s : sections_) {
    Elf_Scn* scn = elf_newscn(elf);
    if (!scn || !attach(scn, s.bytes.data(), s.bytes.size(), s.alignment)) return false;
    Elf32_Shdr* shdr = elf32_getshdr(scn);
    if (!shdr) return false;
    shdr->sh_name = addName(s.name);
    shdr->sh_type = s.type;
    shdr->sh_flags = s.flags;
    shdr->sh_addr = s.address;
    shdr->sh_addralign = s.alignment;
  }
  // Every name is in place before the table's buffer is handed over.
  if (!attach(nameSection, names.data(), names.size(), 1)) return false;
  Elf32_Shdr* nameHeader = elf32_getshdr(nameSection);
  if (!nameHeader) return false;
  nameHeader->sh_name = nameTableName;
  nameHeader->sh_type = SHT_STRTAB;
  nameHeader->sh_addralign = 1;
  header->e_shstrndx = static_cast<Elf32_Half>(elf_ndxscn(nameSection));

  if (elf_update(elf, ELF_C_NULL) < 0) return false;
  return elf_update(elf, ELF_C_WRITE) >= 0;
}

bool ElfWriter::save(const std::filesystem::path& path) const {
  Descriptor file{::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) return false;
  if (!write(file.fd)) return false;
  const int fd = file.fd;
  file.fd = -1;
  return ::close(fd) == 0;
}

bool ElfWriter::save(std::ostream& out) const {
  if (!out) return false;
  // libelf writes to a descriptor: an anonymous memory file stands in for the stream.
  Descriptor memory{::memfd_create("elf-image", MFD_CLOEXEC)};
  if (memory.fd < 0 || !write(memory.fd)) return false;
  std::array<char, 1 << 16> buffer;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(memory.fd, buffer.data(), buffer.size(), offset);
    if (n < 0) return false;
    if (n == 0) break;
    out.write(buffer.data(), n);
    if (!out) return false;
    offset += n;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace orvane::sequencer
