#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::sequencer {

// Builds a 32-bit little-endian ELF image (no machine, OS ABI 0) of data sections and writes it
// with libelf. Section 0 is the null section, section 1 the section-name table ".shstrtab";
// the sections added follow in the order of adding. What a caller must know: the writer keeps
// its own copy of every section's bytes until it is destroyed, so the caller's buffers may go
// away right after adding.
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

  // Writes the image to `path` (created or truncated). False when the file cannot be written;
  // a partial file may then remain.
  bool save(const std::filesystem::path& path) const;
  // Writes the image into `out`. False when the image cannot be made or the stream fails.
  bool save(std::ostream& out) const;

 private:
  struct Section {
    std::string name;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t address;
    std::uint32_t alignment;
    std::vector<std::uint8_t> bytes;
  };

  // Lays the image out and writes it to the open descriptor `fd`.
  bool write(int fd) const;

  std::uint16_t type_;
  std::uint64_t entry_ = 0;
  std::vector<Section> sections_;
};

}  // namespace orvane::sequencer
