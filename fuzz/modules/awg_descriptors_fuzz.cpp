// The precompensation advisor's AWG input on arbitrary bytes: descriptor text, each entry's frame
// format, and word frames in every format read. Any input must be read or refused with
// AwgInputError, never crash; a decoded wave has one sample per whole frame, each the word at its
// place in the frame, scaled; a channel is refused only beyond the frame or without a whole frame.
//
// Input: the descriptor text up to the first zero byte, then the words of the waveform that the
// descriptors describe; without a zero byte the whole input is the text and there are no words.
// The whole input is decoded as words as well, in a frame format it picks itself.
//
// The run is to explore what the advisor makes of descriptors, not the JSON parser's refusals:
// mutations keep a descriptor document a JSON document (an entry or a member is added, removed
// or given another value, or the words change). One mutation in sixteen works on the bytes of
// the whole input instead, so text that is no JSON comes along too; the other mutations of such
// text start a document anew, or its refusals would breed until, as before, nine corpus inputs
// in ten were no JSON after a few minutes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modules/advisors/precomp/awg_descriptors.hpp"

using namespace orvane::precomp;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

void decodeEveryChannel(std::span<const std::uint8_t> bytes, const AwgFrameFormat& format) {
  const auto frameWords = static_cast<std::size_t>(format.frameWords());
  const std::size_t frames = bytes.size() / 2 / frameWords;
  // One channel beyond the frame, which must be refused.
  for (std::size_t channel = 0; channel <= frameWords; ++channel) {
    try {
      const auto wave = decodeAwgFrames(bytes, format, static_cast<int>(channel));
      if (channel == frameWords || wave.size() != frames) std::abort();
      for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t at = 2 * (channel + frameWords * i);
        const auto word = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8));
        if (wave[i] != static_cast<double>(word) / 32767.0) std::abort();
      }
    } catch (const AwgInputError&) {
      if (channel < frameWords && frames > 0) std::abort();
    }
  }
}

using nlohmann::json;

// Values a member of an entry takes: what instruments write, and what they should not.
json valueFor(std::minstd_rand& random) {
  static const json values[] = {0,   1,      2,     3,    7,     8,    9,   -1,     6,      150,
                                "0", "1",    "2",   "8",  "9",   "16", "-1", " 1",   "1.5",  "x",
                                "",  "0;0",  "1;0", "0;1", "1;1", "2",  "3", "0;0;0", "1;0;1;0", 2147483648LL,
                                -9223372036854775807LL - 1, 1.5, nullptr, true, json::array(), json::object()};
  return values[random() % std::size(values)];
}

const char* keyFor(std::minstd_rand& random) {
  static const char* const keys[] = {"channels", "length", "marker_bits", "channels", "marker_bits", "name"};
  return keys[random() % std::size(keys)];
}

// One change to a descriptor document that keeps it JSON.
void mutateDocument(json& document, std::minstd_rand& random) {
  if (!document.is_object() || random() % 64 == 0) document = json::object();
  json& waveforms = document["waveforms"];
  if (!waveforms.is_array() || random() % 64 == 0) {
    waveforms = random() % 4 == 0 ? valueFor(random) : json::array();
    return;
  }
  const std::size_t count = waveforms.size();
  switch (count == 0 ? 0 : random() % 5) {
    case 0: {
      json entry = count > 0 ? waveforms[random() % count]
                             : json{{"channels", 1 + random() % 8}, {"length", random() % 64}, {"marker_bits", "0"}};
      waveforms.insert(waveforms.begin() + static_cast<std::ptrdiff_t>(random() % (count + 1)), std::move(entry));
      break;
    }
    case 1: waveforms.erase(waveforms.begin() + static_cast<std::ptrdiff_t>(random() % count)); break;
    case 2:
    case 3: {
      json& entry = waveforms[random() % count];
      if (!entry.is_object()) entry = json::object();
      entry[keyFor(random)] = valueFor(random);
      break;
    }
    default: {
      json& entry = waveforms[random() % count];
      if (entry.is_object()) entry.erase(keyFor(random));
      break;
    }
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  std::minstd_rand random(seed);
  const std::size_t textEnd = static_cast<std::size_t>(std::find(data, data + size, 0) - data);
  if (random() % 16 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  json document = json::parse(std::string_view(reinterpret_cast<const char*>(data), textEnd), nullptr, false);
  if (document.is_discarded()) document = json::object();

  const std::size_t wordsStart = std::min(textEnd + 1, size);
  std::string words(reinterpret_cast<const char*>(data) + wordsStart, size - wordsStart);
  if (random() % 3 == 0) {
    // The words alone; a waveform without words gets a first one to start from. A few dozen
    // frames of up to nine words show every layout: more would only slow the run down.
    if (words.empty()) words.assign(2, static_cast<char>(random()));
    const std::size_t length = words.size();
    words.resize(std::max(length, std::min<std::size_t>(maxSize / 2, 512)));
    words.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(words.data()), length, words.size()));
  } else {
    mutateDocument(document, random);
  }
  const std::string text = document.dump() + '\0' + words;
  if (text.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, text.data(), text.size());
  return text.size();
}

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
