// The ".waveforms" section text of the program image.

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

// A member by its plain key: the tree's put would read dots in waveform names as a path.
void addMember(boost::property_tree::ptree& object, const std::string& key, std::string value) {
  object.push_back({key, boost::property_tree::ptree()})->second.data() = std::move(value);
}

// Appends `child` under `key` without copying it (the tree's children are copied on insertion).
void adopt(boost::property_tree::ptree& parent, const std::string& key, boost::property_tree::ptree& child) {
  parent.push_back({key, boost::property_tree::ptree()})->second.swap(child);
}

}  // namespace

std::string Wavetable::getJsonIndex() const {
  namespace pt = boost::property_tree;
  pt::ptree list;
  forEachUsedWaveform(
      [&list](const std::shared_ptr<Waveform>& w) {
        if (!w->markedForLoad || w->signal.length == 0) return;
        const Signal& s = w->signal;
        const std::string bits = std::to_string(pelmarMarkerBits(s.channelMarkers));
        std::string markerBits;
        for (std::uint16_t ch = 0; ch < s.channels; ++ch) markerBits += (ch == 0 ? "" : ";") + bits;
        pt::ptree entry;
        addMember(entry, "name", w->name);
        addMember(entry, "filename", w->file ? w->file->path : std::string());
        addMember(entry, "function", "");
        addMember(entry, "channels", std::to_string(s.channels));
        addMember(entry, "marker_bits", markerBits);
        addMember(entry, "length", std::to_string(static_cast<std::uint32_t>(s.length)));
        addMember(entry, "timestamp", "0000000000000000");
        addMember(entry, "play_config", std::to_string(static_cast<std::uint32_t>(w->playConfig)));
        adopt(list, "", entry);
      },
      1);
  pt::ptree root;
  if (list.empty()) {
    addMember(root, "waveforms", "");
  } else {
    adopt(root, "waveforms", list);
  }
  std::ostringstream out;
  pt::write_json(out, root, false);
  return out.str();
}

}  // namespace orvane::sequencer
