// Feeds arbitrary bytes as a memory-image file to the reader and checks that it never writes
// outside the buffer and always reports an extent within it.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/memory_image.hpp"

namespace {
constexpr std::size_t kBufferSize = 256;
constexpr std::size_t kGuardSize = 32;
constexpr std::uint8_t kGuard = 0xA5;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int file = memfd_create("memory_image", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  if (file < 0 || ftruncate(file, 0) != 0) std::abort();
  if (size > 0 && pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  std::array<std::uint8_t, kBufferSize + kGuardSize> buffer;
  buffer.fill(kGuard);
  std::int32_t extent = -1;
  orvane::writeBuffer(path.c_str(), buffer.data(), kBufferSize, &extent);

  if (extent < 0 || static_cast<std::size_t>(extent) > kBufferSize) std::abort();
  for (std::size_t i = kBufferSize; i < buffer.size(); ++i) {
    if (buffer[i] != kGuard) std::abort();
  }
  return 0;
}
