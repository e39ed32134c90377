// A system configuration file: any bytes either give a checked `Config`, which writes back to
// JSON and reads again unchanged, or fail with the JSON library's error or ConfigException.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Json = nlohmann::ordered_json;
  using namespace orvane::brevixmon;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Config config = Json::parse(text, nullptr, true, false).get<Config>();
    checkConfig(config, "fuzz input");
    const Json written = config;
    Config again = written.get<Config>();
    checkConfig(again, "fuzz input written back");
    if (Json(again) != written) __builtin_trap();
  } catch (const Json::exception&) {
  } catch (const ConfigException&) {
  }
  return 0;
}
