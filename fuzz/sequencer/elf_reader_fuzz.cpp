// ELF images from disk (cache files, compiled programs): the reader must answer any bytes with
// an image whose sections lie inside the file, or with its own failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../input_file.hpp"
#include "sequencer/elf/elf_exception.hpp"
#include "sequencer/elf/elf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::sequencer;
  const std::string path = orvane::fuzz::inputFile(data, size);
  ElfReader reader;
  try {
    reader.open(path);
  } catch (const ElfException&) {
    return 0;
  }
  for (const char* name : {".data", ".text", ".channels", ".shstrtab", ""}) {
    try {
      const ElfSection s = reader.section(name);
      // Touch every byte: a view beyond the file would show here under the address sanitizer.
      std::size_t sum = 0;
      for (char c : s.data) sum += static_cast<unsigned char>(c);
      if (s.data.size() > size || sum > 255 * size) std::abort();
    } catch (const ElfException&) {
    }
  }
  return 0;
}
