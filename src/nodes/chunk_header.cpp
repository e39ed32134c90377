#include "nodes/chunk_header.hpp"

#include <bit>
#include <chrono>
#include <utility>

namespace orvane {

ChunkHeader::ChunkHeader(uint64_t timestamp, std::string name)
    : systemTime(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count())),
      createdTimestamp(timestamp),
      changedTimestamp(timestamp),
      flags(kNamedFlags),
      name(std::move(name)) {}

void ChunkHeader::setFlag(uint32_t bits, bool on) {
  if (on) {
    flags |= bits;
  } else {
    flags &= ~bits;
  }
}

void ChunkHeader::setModuleFlag(uint32_t mask, uint32_t value) {
  if (mask == 0) return;
  moduleFlags = (value << std::countr_zero(mask)) & mask;
}

}  // namespace orvane
