#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/save_file_base.hpp"

namespace orvane {

struct ChunkHeader;

// The built-in header template of SXM files: 60 lines, each ending in a line feed; the last
// line is the data-info line that is repeated per channel.
std::string_view sxmHeaderTemplate();

namespace detail {

// One channel of an SXM image set: the texts of its data-info line.
struct SxmChannel {
  const char* name;
  const char* unit;
};

// The SXM scan-image files of one node (extension "sxm"): every grid chunk gives one file, a
// text header, the bytes 0x1A 0x04, then a forward and a backward image per channel of
// big-endian 32-bit floats. Each file is written under a temporary name and takes its final
// name only when complete. Used by one thread at a time.
class SxmFile final : public SaveFileBase {
 public:
  // `nodeKey` is the node path with "." turned into "_". `channelIndex` is the fourth element
  // of the key split at "/" when the key has at least five elements and that element is a
  // decimal number that fits 64 bits; otherwise 0.
  SxmFile(std::string nodeKey, std::string baseDirectory, std::string directoryName);

  // Writes the header for a chunk with `header`'s grid settings, `rowsPerImage` image rows and
  // `channels`, followed by the marker bytes. The open file must be fresh. The time written is
  // the local time now; throws std::runtime_error "could not convert calendar time to local
  // time" when there is none.
  void writeHeader(const ChunkHeader& header, std::uint32_t rowsPerImage, const std::vector<SxmChannel>& channels);

  // Writes the words of `channelData`, in order.
  void writeImages();

  SaveTemplate saveTemplate;
  // The images of the channel being written (its forward then its backward image), each word a
  // single-precision float with its most significant byte first in memory; kept between
  // channels and chunks so that its memory is reused.
  std::vector<std::uint32_t> channelData;
  std::int64_t channelIndex = 0;
};

// `value` as a single-precision float whose bytes in memory are in big-endian order.
inline std::uint32_t bigEndianFloat(double value) {
  const auto word = std::bit_cast<std::uint32_t>(static_cast<float>(value));
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
  return word;
}

}  // namespace detail
}  // namespace orvane
