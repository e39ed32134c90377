#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sequencer {

// True when the file can be opened and starts with the ELF magic (0x7F 'E' 'L' 'F'); never
// throws.
bool isElfFile(const std::filesystem::path& path);

// One section of an image read by ElfReader; `data` views the reader's copy of the file.
struct ElfSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t address = 0;
  std::uint32_t alignment = 0;
  // The bytes the section takes in memory: its data's, or what a section without file data
  // (SHT_NOBITS) reserves.
  std::uint32_t size = 0;
  std::string_view data;
};

// What `probeElfSection` finds of one section.
struct ElfSectionProbe {
  bool found = false;
  // The section's size in the file (0 for a section that takes no file space).
  std::uint64_t size = 0;
  // The section's bytes, read only when there are at most the probe's limit of them.
  std::string data;
};

// Reads the headers of the image at `path` and the first section named `name` (in index
// order), nothing else: for a small record checked before a large image is read whole. The
// bytes are read only when the section holds at most `maxBytes`; a section whose data lies
// beyond the end of the file counts as not found, as `ElfReader::section` has it. Throws
// ElfException as `ElfReader::open` does for a file that is no 32-bit little-endian image.
ElfSectionProbe probeElfSection(const std::string& path, const std::string& name, std::size_t maxBytes);

// Frees the memory of an image read whole: anonymous memory of `mappedSize` bytes, or else an
// array.
struct ElfImageRelease {
  std::size_t mappedSize = 0;
  void operator()(char* bytes) const;
};

// Reads a 32-bit little-endian ELF image and finds its sections by name. What a caller must
// know: the whole file is held in memory while the reader lives, and the sections it returns
// view that copy; every failure is an ElfException.
class ElfReader {
 public:
  ElfReader() = default;
  ~ElfReader();
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  // Loads the image: "'<path>' is not a valid ELF file" when the file cannot be opened, is not
  // a regular file or lacks the magic, "Unsupported binary file format\n" when it is not a 32-bit little-endian image
  // or its header is cut short.
  void open(const std::string& path);

  // Every byte of the loaded image (empty before a load).
  std::span<const char> image() const { return image_; }

  // The first section, in index order, named exactly `name`; "section '<name>' not found"
  // when there is none, or when its header or data lie beyond the end of the file.
  ElfSection section(const std::string& name) const;

  // Every section with a readable header, in index order (the null section included).
  const std::vector<ElfSection>& sections() const { return sections_; }

 private:
  // Finds the sections of the image in `image_`.
  void parse();
  // Forgets the loaded image.
  void unload();
  // Memory for an image of `size` bytes, not cleared.
  static std::unique_ptr<char[], ElfImageRelease> allocateImage(std::size_t size);

  std::unique_ptr<char[], ElfImageRelease> bytes_;
  // The bytes of `bytes_` that the file filled.
  std::span<char> image_;
  std::vector<ElfSection> sections_;
  std::vector<bool> complete_;
};

}  // namespace orvane::sequencer
