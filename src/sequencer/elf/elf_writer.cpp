#include "sequencer/elf/elf_writer.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "foundation/atomic_file.hpp"
#include "sequencer/elf/elf_handles.hpp"

namespace orvane::sequencer {
namespace {

constexpr std::uint32_t kDataAlignment = 4;
constexpr std::uint32_t kTextAlignment = 64;

using detail::ElfHandle;
using detail::FileHandle;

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
                       size == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(begin, begin + size), 0,
                       kNoSegment});
}

std::size_t ElfWriter::addSegment(std::uint32_t flags, std::uint32_t address, std::uint32_t alignment) {
  segments_.push_back({flags, address, alignment});
  return segments_.size() - 1;
}

void ElfWriter::addSegmentSection(std::size_t segment, const std::string& name, std::uint32_t type,
                                  std::uint32_t flags, std::uint32_t address, std::uint32_t alignment,
                                  const void* data, std::uint32_t size) {
  Section s{name, type, flags, address, alignment, {}, 0, segment};
  if (type == SHT_NOBITS) {
    s.noBitsSize = size;
  } else if (size != 0) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    s.bytes.assign(begin, begin + size);
  }
  sections_.push_back(std::move(s));
}

void ElfWriter::addTextSection(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (std::uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(w >> shift));
  }
  const auto address = static_cast<std::uint32_t>(entry_);
  const std::size_t segment = addSegment(PF_R | PF_X, address, kTextAlignment);
  addSegmentSection(segment, std::string(kTextSectionName), SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, address,
                    kTextAlignment, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

bool ElfWriter::write(int fd) const { return layOut(fd, true) >= 0; }

std::optional<std::uint64_t> ElfWriter::imageSize() const {
  // libelf lays an image out for a descriptor it would write to; nothing is written to this one.
  FileHandle sink{::memfd_create("elf-layout", MFD_CLOEXEC)};
  if (sink.fd < 0) return std::nullopt;
  const std::int64_t size = layOut(sink.fd, false);
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::int64_t ElfWriter::layOut(int fd, bool writeImage) const {
  constexpr std::int64_t kFailed = -1;
  if (elf_version(EV_CURRENT) == EV_NONE) return kFailed;
  ElfHandle handle{elf_begin(fd, ELF_C_WRITE, nullptr)};
  Elf* elf = handle.elf;
  if (!elf) return kFailed;
  Elf32_Ehdr* header = elf32_newehdr(elf);
  if (!header) return kFailed;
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
  if (!nameSection) return kFailed;
  const Elf32_Word nameTableName = addName(std::string(kSectionNameTableName));
  std::vector<Elf_Scn*> scns;
  scns.reserve(sections_.size());
  for (const Section& s : sections_) {
    Elf_Scn* scn = elf_newscn(elf);
    const std::size_t size = s.type == SHT_NOBITS ? s.noBitsSize : s.bytes.size();
    if (!scn || !attach(scn, s.bytes.data(), size, s.alignment)) return kFailed;
    scns.push_back(scn);
    Elf32_Shdr* shdr = elf32_getshdr(scn);
    if (!shdr) return kFailed;
    shdr->sh_name = addName(s.name);
    shdr->sh_type = s.type;
    shdr->sh_flags = s.flags;
    shdr->sh_addr = s.address;
    shdr->sh_addralign = s.alignment;
  }
  // Every name is in place before the table's buffer is handed over.
  if (!attach(nameSection, names.data(), names.size(), 1)) return kFailed;
  Elf32_Shdr* nameHeader = elf32_getshdr(nameSection);
  if (!nameHeader) return kFailed;
  nameHeader->sh_name = nameTableName;
  nameHeader->sh_type = SHT_STRTAB;
  nameHeader->sh_addralign = 1;
  header->e_shstrndx = static_cast<Elf32_Half>(elf_ndxscn(nameSection));

  if (!segments_.empty() && !elf32_newphdr(elf, segments_.size())) return kFailed;
  // Lay the file out first: the segments take their offsets and sizes from their sections.
  const std::int64_t imageBytes = elf_update(elf, ELF_C_NULL);
  if (imageBytes < 0 || !writeImage) return imageBytes;
  Elf32_Phdr* phdrs = segments_.empty() ? nullptr : elf32_getphdr(elf);
  if (!segments_.empty() && !phdrs) return kFailed;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    Elf32_Phdr& p = phdrs[i];
    p = Elf32_Phdr{};
    p.p_type = PT_LOAD;
    p.p_flags = segments_[i].flags;
    p.p_vaddr = p.p_paddr = segments_[i].address;
    p.p_align = segments_[i].alignment;
  }
  // One pass over the sections: each extends its segment, the first one placing it.
  std::vector<bool> placed(segments_.size(), false);
  for (std::size_t k = 0; k < sections_.size(); ++k) {
    const std::size_t i = sections_[k].segment;
    if (i == kNoSegment) continue;
    const Elf32_Shdr* shdr = elf32_getshdr(scns[k]);
    if (!shdr) return kFailed;
    Elf32_Phdr& p = phdrs[i];
    if (!placed[i]) p.p_offset = shdr->sh_offset;
    placed[i] = true;
    p.p_memsz = shdr->sh_addr + shdr->sh_size - segments_[i].address;
    if (shdr->sh_type != SHT_NOBITS) p.p_filesz = shdr->sh_offset + shdr->sh_size - p.p_offset;
  }
  if (!segments_.empty()) elf_flagphdr(elf, ELF_C_SET, ELF_F_DIRTY);
  return elf_update(elf, ELF_C_WRITE) >= 0 ? imageBytes : kFailed;
}

bool ElfWriter::save(const std::filesystem::path& path) const { return saveReplacing(path); }

bool ElfWriter::saveReplacing(const std::filesystem::path& path,
                              const std::function<bool(const std::filesystem::path&)>& accept) const {
  try {
    AtomicFile file(path);
    if (!write(file.fd())) return false;
    if (accept && !accept(file.temporaryPath())) return false;
    file.commit();
    return true;
  } catch (const FileReplaceException&) {
    return false;
  }
}

bool ElfWriter::save(std::ostream& out) const {
  if (!out) return false;
  // libelf writes to a descriptor: an anonymous memory file stands in for the stream.
  FileHandle memory{::memfd_create("elf-image", MFD_CLOEXEC)};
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
