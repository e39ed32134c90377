// The precompensation advisor's AWG input on arbitrary bytes: descriptor text, each entry's frame
// format, and word frames in every format read. Any input must be read or refused with
// AwgInputError, never crash; a decoded wave has one sample per whole frame, each within full
// scale.
//
// Input: the descriptor text up to the first zero byte, then the words of the waveform that the
// descriptors describe; without a zero byte the whole input is the text and there are no words.
// The whole input is decoded as words as well, in a frame format it picks itself.
#include <algorithm>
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
  const std::size_t textEnd = static_cast<std::size_t>(std::find(data, data + size, 0) - data);
  const std::string_view text(reinterpret_cast<const char*>(data), textEnd);
  const std::span<const std::uint8_t> words = bytes.subspan(std::min(textEnd + 1, size));
  try {
    const auto entries = parseAwgDescriptors(text);
    for (const AwgDescriptorEntry& entry : entries) {
      try {
        const AwgFrameFormat format = frameFormatOf(entry);
        if (format.channels < 1 || format.channels > kMaxAwgChannels) std::abort();
        decodeEveryChannel(words, format);
      } catch (const AwgInputError&) {
      }
    }
  } catch (const AwgInputError&) {
  }
  decodeEveryChannel(bytes, AwgFrameFormat{1 + static_cast<int>(size % kMaxAwgChannels), size % 2 == 0});
  return 0;
}
