// The ".waveforms" section text of the program image.

#include "sequencer/elf/section_json.hpp"
#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

std::string Wavetable::getJsonIndex() const {
  std::vector<const Waveform*> listed;
  forEachUsedWaveform(
      [&listed](const std::shared_ptr<Waveform>& w) {
        if (w->markedForLoad && w->signal.length != 0) listed.push_back(w.get());
      },
      1);
  SectionJson json;
  if (listed.empty()) {
    json.member("waveforms", "");
    return json.finish();
  }
  json.beginObjectList("waveforms");
  for (const Waveform* w : listed) {
    const Signal& s = w->signal;
    const std::string bits = std::to_string(pelmarMarkerBits(s.channelMarkers));
    std::string markerBits;
    for (std::uint16_t ch = 0; ch < s.channels; ++ch) {
      if (ch != 0) markerBits += ';';
      markerBits += bits;
    }
    json.beginObject();
    json.member("name", w->name);
    json.member("filename", w->file ? w->file->path : std::string());
    json.member("function", "");
    json.member("channels", std::to_string(s.channels));
    json.member("marker_bits", markerBits);
    json.member("length", std::to_string(static_cast<std::uint32_t>(s.length)));
    json.member("timestamp", "0000000000000000");
    json.member("play_config", std::to_string(static_cast<std::uint32_t>(w->playConfig)));
    json.endObject();
  }
  json.endObjectList();
  return json.finish();
}

}  // namespace orvane::sequencer
