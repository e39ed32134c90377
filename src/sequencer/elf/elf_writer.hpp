#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sequencer {

// The names of the sections the writer adds of its own: the section-name table, and the code.
inline constexpr std::string_view kSectionNameTableName = ".shstrtab";
inline constexpr std::string_view kTextSectionName = ".text";

// Builds a 32-bit little-endian ELF image (no machine, OS ABI 0) of sections and loadable
// segments and writes it with libelf. Section 0 is the null section, section 1 the section-name
// table ".shstrtab"; the sections added follow in the order of adding, the segments likewise,
// each segment covering the sections added to it (its file offset, sizes and mapping follow
// from them when the image is laid out). What a caller must know: the writer keeps its own copy
// of every section's bytes until it is destroyed, so the caller's buffers may go away right
// after adding; the sections of one segment must be added one after another.
class ElfWriter {
 public:
  // `type` is the header's file type (2 executable, 3 shared object).
  explicit ElfWriter(std::uint16_t type);
  ElfWriter(const ElfWriter&) = delete;
  ElfWriter& operator=(const ElfWriter&) = delete;

  // The header's entry point; 0 until set.
  void setEntry(std::uint64_t address) { entry_ = address; }

  // Adds a data section: program bits, flags 0, address 0, alignment 4, holding a copy of the
  // `size` bytes at `data`.
  void addSection(const std::string& name, const void* data, std::uint32_t size);

  // A new loadable segment (type 1) with flags (4 read, 1 execute), virtual and physical
  // address and alignment; returns its number.
  std::size_t addSegment(std::uint32_t flags, std::uint32_t address, std::uint32_t alignment);
  // A section of any type placed in segment `segment`: `address` is its load address; a
  // SHT_NOBITS section (type 8) takes `size` bytes of memory and none of the file (`data` is
  // not read).
  void addSegmentSection(std::size_t segment, const std::string& name, std::uint32_t type, std::uint32_t flags,
                         std::uint32_t address, std::uint32_t alignment, const void* data, std::uint32_t size);
  // ".text" (program bits, allocated and executable, alignment 64) holding the machine-code
  // words little-endian, in a read-and-execute segment at the entry address as it is now.
  void addTextSection(const std::vector<std::uint32_t>& words);

  // Writes the image to `path` through an `AtomicFile`: `path` holds its former content, or
  // nothing, until the whole image takes its place (a link's target is replaced, the former
  // file's mode kept). `accept`, when given, sees the written temporary file before it takes
  // the place of `path` and can refuse it. False when the image cannot be written or is
  // refused; no temporary file remains.
  bool saveReplacing(const std::filesystem::path& path,
                     const std::function<bool(const std::filesystem::path&)>& accept = {}) const;
  // The same as `saveReplacing` without a check.
  bool save(const std::filesystem::path& path) const;
  // Writes the image into `out`. False when the image cannot be made or the stream fails.
  bool save(std::ostream& out) const;
  // The bytes the image takes once written, from its layout alone (nothing is written); none when
  // it cannot be laid out.
  std::optional<std::uint64_t> imageSize() const;

 private:
  struct Section {
    std::string name;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t address;
    std::uint32_t alignment;
    std::vector<std::uint8_t> bytes;
    // Memory size of a SHT_NOBITS section.
    std::uint32_t noBitsSize = 0;
    // Index in segments_, or none.
    std::size_t segment = kNoSegment;
  };
  struct Segment {
    std::uint32_t flags;
    std::uint32_t address;
    std::uint32_t alignment;
  };
  static constexpr std::size_t kNoSegment = static_cast<std::size_t>(-1);

  // Lays the image out and writes it to the open descriptor `fd`.
  bool write(int fd) const;
  // Lays the image out for `fd` and, when `writeImage`, writes it there; the image's size, or -1
  // when it cannot be laid out or written.
  std::int64_t layOut(int fd, bool writeImage) const;

  std::uint16_t type_;
  std::uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
};

}  // namespace orvane::sequencer
