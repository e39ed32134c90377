#pragma once

// Owners that release a libelf descriptor or a file descriptor when their scope ends.

#include <libelf.h>
#include <unistd.h>

namespace orvane::sequencer::detail {

struct ElfHandle {
  Elf* elf;
  ~ElfHandle() {
    if (elf) elf_end(elf);
  }
};

struct FileHandle {
  int fd;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace orvane::sequencer::detail
