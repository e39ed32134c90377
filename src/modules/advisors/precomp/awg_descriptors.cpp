#include "modules/advisors/precomp/awg_descriptors.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace orvane::precomp {
namespace {

using nlohmann::json;

// A whole number given as a JSON integer or as its decimal text.
std::optional<std::int64_t> decimalOf(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::int64_t out = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> textOf(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::vector<AwgDescriptorEntry> parseAwgDescriptors(std::string_view text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    throw AwgJsonError(e.what());
  }
  if (!document.is_object() || !document.contains("waveforms") || !document["waveforms"].is_array())
    throw AwgInputError("the descriptors hold no \"waveforms\" list");
  std::vector<AwgDescriptorEntry> entries;
  for (const json& item : document["waveforms"]) {
    AwgDescriptorEntry entry;
    if (item.is_object()) {
      if (const auto it = item.find("channels"); it != item.end()) entry.channels = decimalOf(*it);
      if (const auto it = item.find("length"); it != item.end()) entry.length = decimalOf(*it);
      if (const auto it = item.find("marker_bits"); it != item.end()) entry.markerBits = textOf(*it);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

AwgFrameFormat frameFormatOf(const AwgDescriptorEntry& entry) {
  if (!entry.channels) throw AwgInputError("the waveform descriptor has no decimal \"channels\"");
  if (*entry.channels < 1 || *entry.channels > kMaxAwgChannels)
    throw AwgInputError("the waveform descriptor's \"channels\" " + std::to_string(*entry.channels) +
                        " lies outside 1 to " + std::to_string(kMaxAwgChannels));
  if (!entry.markerBits) throw AwgInputError("the waveform descriptor has no \"marker_bits\"");
  AwgFrameFormat format;
  format.channels = static_cast<int>(*entry.channels);
  format.markers = *entry.markerBits != "0" && *entry.markerBits != "0;0";
  return format;
}

std::vector<double> decodeAwgFrames(std::span<const std::uint8_t> bytes, const AwgFrameFormat& format, int channel) {
  const std::size_t frameWords = static_cast<std::size_t>(format.frameWords());
  if (channel < 0 || static_cast<std::size_t>(channel) >= frameWords || frameWords == 0)
    throw AwgInputError("channel " + std::to_string(channel) + " lies outside the waveform's frame");
  const std::size_t words = bytes.size() / 2;  // an odd trailing byte is no word
  const std::size_t frames = words / frameWords;
  if (frames == 0)
    throw AwgInputError("the waveform holds " + std::to_string(words) + " words, fewer than one frame of " +
                        std::to_string(frameWords));
  std::vector<double> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t at = 2 * (static_cast<std::size_t>(channel) + frameWords * i);
    const auto word = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
    out[i] = static_cast<double>(word) / 32767.0;
  }
  return out;
}

}  // namespace orvane::precomp
