// Runs waveform-function calls read from standard input and prints each result as one JSON
// line, for the independent numpy check (numpy_check.py).
//
// Input: one call per line, fields separated by tabs: the function name, then the arguments,
// each as a type letter, a colon and the value: i (int), u (unsigned), d (double), s (string).
// "s:@k" names the waveform made by line k (counted from 0). Output per line: the waveform's
// name, channels, length, placeholder flag, samples, markers, channel markers and its Ostrand
// and Pelmar words; or {"error": text} when the call was refused.

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

using namespace orvane::sequencer;

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::vector<std::uint16_t> words(const Signal& s, SampleFormat format) {
  auto raw = s.toRawWave(format);
  const std::uint8_t* bytes = raw->data();
  std::vector<std::uint16_t> out(raw->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return out;
}

}  // namespace

int main() {
  const DeviceConstants constants = getDeviceConstants(2);
  auto table = std::make_shared<Wavetable>(&constants, 0, 0, "");
  std::vector<std::string> warnings;
  WaveformGenerator generator(table, [&warnings](const std::string& text) { warnings.push_back(text); });
  std::vector<std::string> made;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto fields = split(line);
    std::vector<Value> arguments;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::string text = fields[i].substr(2);
      switch (fields[i][0]) {
        case 'i': arguments.emplace_back(static_cast<std::int32_t>(std::stol(text))); break;
        case 'u': arguments.emplace_back(static_cast<std::uint32_t>(std::stoul(text))); break;
        case 'd': arguments.emplace_back(std::stod(text)); break;
        default: arguments.emplace_back(text[0] == '@' ? made.at(std::stoul(text.substr(1))) : text); break;
      }
    }
    nlohmann::json out;
    warnings.clear();
    try {
      const auto w = generator.call(fields[0], arguments);
      made.push_back(w->name);
      const Signal& s = w->signal;
      out = {{"name", w->name},
             {"channels", s.channels},
             {"length", s.length},
             {"placeholder", s.placeholder},
             {"samples", s.samples},
             {"markers", s.markers},
             {"channelMarkers", s.channelMarkers},
             {"ostrand", words(s, SampleFormat::ostrand)},
             {"pelmar", words(s, SampleFormat::pelmar)}};
    } catch (const std::exception& e) {
      made.emplace_back();
      out = {{"error", e.what()}};
    }
    out["warnings"] = warnings;
    std::cout << out.dump() << '\n';
  }
  return 0;
}
