// The precompensation advisor's AWG input on arbitrary bytes: the bytes as descriptor text,
// each entry's frame format, and the same bytes as word frames in every format read. Any input
// must be read or refused with AwgInputError, never crash; a decoded wave has one sample per
// whole frame, each within full scale.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "modules/advisors/precomp/awg_descriptors.hpp"

using namespace orvane::precomp;

namespace {

void decodeEveryChannel(std::span<const std::uint8_t> bytes, const AwgFrameFormat& format) {
  for (int channel = 0; channel <= format.frameWords(); ++channel) {
    try {
      const auto wave = decodeAwgFrames(bytes, format, channel);
      const std::size_t frames = bytes.size() / 2 / static_cast<std::size_t>(format.frameWords());
      if (wave.size() != frames) std::abort();
      for (const double v : wave) {
        if (!(v >= -32768.0 / 32767.0 && v <= 1.0)) std::abort();
      }
    } catch (const AwgInputError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const auto entries = parseAwgDescriptors(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const AwgDescriptorEntry& entry : entries) {
      try {
        const AwgFrameFormat format = frameFormatOf(entry);
        if (format.channels < 1 || format.channels > kMaxAwgChannels) std::abort();
        decodeEveryChannel(bytes, format);
      } catch (const AwgInputError&) {
      }
    }
  } catch (const AwgInputError&) {
  }
  decodeEveryChannel(bytes, AwgFrameFormat{1 + static_cast<int>(size % kMaxAwgChannels), size % 2 == 0});
  return 0;
}
