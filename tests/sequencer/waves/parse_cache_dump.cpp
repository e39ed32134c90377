// Reads one text waveform file through the parse cache and prints its signal as one JSON line,
// for the independent check against numpy (parse_cache_check.py).
//
// Usage: parse-cache-dump FILE CACHE_FOLDER LIMIT [DEVICE_CODE]. Output: channels, samples and
// whether the samples came from the cache, or {"error": text}.

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/waves/cached_parser.hpp"
#include "sequencer/waves/waveform.hpp"

using namespace orvane::sequencer;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: parse-cache-dump FILE CACHE_FOLDER LIMIT [DEVICE_CODE]\n";
    return 2;
  }
  const std::uint32_t deviceCode = argc > 4 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : 2;
  const DeviceConstants constants = getDeviceConstants(deviceCode);
  Waveform w("w", WaveformKind::TextFile, &constants);
  w.file = std::make_shared<Waveform::File>();
  w.file->path = argv[1];
  nlohmann::json out;
  try {
    CachedParser parser(std::stoull(argv[3]), argv[2]);
    const CachedParser::Digest key =
        CachedParser::parseKey(parser.digestOf(*w.file), static_cast<std::int32_t>(deviceCode));
    const bool cached = !parser.load(key).samples.empty();
    parser.parse(w, static_cast<std::int32_t>(deviceCode));
    out = {{"channels", w.signal.channels}, {"samples", w.signal.samples}, {"cached", cached}};
  } catch (const std::exception& e) {
    out = {{"error", e.what()}};
  }
  std::cout << out.dump() << "\n";
  return 0;
}
