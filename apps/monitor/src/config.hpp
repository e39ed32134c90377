#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device/device_type_code.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::brevixmon {

// One slot of a rack: its size (carried to the web application unchanged) and, when it holds
// an instrument, the instrument's type and device id. A slot with both becomes a `Device`.
struct RackSlot {
  double height = 0;
  double width = 0;
  std::optional<DeviceTypeCode> devtype;
  std::optional<std::string> devid;
};

// One monitored system as its configuration file describes it: the data server that owns its
// instruments, its short name (slug: used in URLs, websocket channels and as the name of its
// wiring file) and its racks of slots.
struct Config {
  std::string host = "localhost";
  int32_t port = 8004;
  std::string slug;
  std::vector<std::vector<RackSlot>> racks;
};

// A configuration that reads as JSON but cannot be used: a bad slug, a port outside 1..65535,
// a device id given twice, a slug shared by two configurations.
class ConfigException : public VQException {
 public:
  explicit ConfigException(std::string message) : VQException(std::move(message)) {}
};

// The JSON form of configurations, as the JSON library's conversion hooks. Reading fails with
// the library's errors (type 302 and 304, out-of-range 403) for a value of the wrong shape.
void to_json(nlohmann::ordered_json& json, const RackSlot& slot);
void from_json(const nlohmann::ordered_json& json, RackSlot& slot);
void to_json(nlohmann::ordered_json& json, const Config& config);
void from_json(const nlohmann::ordered_json& json, Config& config);

// Reads the configuration file `path`: its first JSON value (what follows is not read; comments
// are not allowed). A file that cannot be opened throws ConfigException "Cannot open
// configuration file <path> (<reason>)."; failures to read or convert are the JSON library's
// exceptions. Then checks it (`checkConfig`), which throws ConfigException.
Config loadConfig(const std::string& path);

// Checks a configuration read from `source` (named in messages) and brings its device ids into
// lower case, with a warning for each one changed. A slug must be made of letters, digits, "-",
// "_" and "." and must not be "." or ".."; the port must lie in 1..65535; a device id may
// appear once per system.
void checkConfig(Config& config, const std::string& source);

// True when `slug` is a valid slug (see `checkConfig`).
bool isValidSlug(const std::string& slug);

// Refuses two configurations with the same slug: they would share one wiring file and one URL.
void checkDistinctSlugs(const std::vector<Config>& configs);

}  // namespace orvane::brevixmon
