// An instrument's error list as the data server delivers it: any text either gives severities
// or fails with the JSON library's error, which the monitor contains per device.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "error_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    orvane::brevixmon::hasSevereError(orvane::brevixmon::parseErrorSeverities(text));
  } catch (const nlohmann::ordered_json::exception&) {
  }
  return 0;
}
