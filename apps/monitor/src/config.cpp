#include "config.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/vq_node.hpp"

namespace orvane::brevixmon {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void throwTypeError(const char* expected, const Json& value) {
  throw Json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 &value);
}

const Json& arrayMember(const Json& value) {
  if (!value.is_array()) throwTypeError("array", value);
  return value;
}

double numberOf(const Json& value) {
  if (!value.is_number()) throwTypeError("number", value);
  return value.get<double>();
}

// A port as an integer: a fraction is cut toward zero and true and false read as 1 and 0. Held
// within the 32-bit range so that no value is wrapped into a valid port.
int32_t portOf(const Json& value) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    return static_cast<int32_t>(std::min<uint64_t>(value.get<uint64_t>(), INT32_MAX));
  }
  if (value.is_number_integer()) {
    return static_cast<int32_t>(std::clamp<int64_t>(value.get<int64_t>(), INT32_MIN, INT32_MAX));
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(number), kLow, kHigh));
  }
  throwTypeError("number", value);
}

}  // namespace

void to_json(Json& json, const RackSlot& slot) {
  json = Json::object();
  json["height"] = slot.height;
  json["width"] = slot.width;
  if (slot.devtype) json["devtype"] = deviceTypeName(*slot.devtype);
  if (slot.devid) json["devid"] = *slot.devid;
}

void from_json(const Json& json, RackSlot& slot) {
  slot.height = numberOf(json.at("height"));
  slot.width = numberOf(json.at("width"));
  if (json.contains("devtype")) slot.devtype = toDeviceTypeCode(json.at("devtype").get<std::string>());
  if (json.contains("devid")) slot.devid = json.at("devid").get<std::string>();
}

void to_json(Json& json, const Config& config) {
  json = Json::object();
  json["host"] = config.host;
  json["port"] = config.port;
  json["slug"] = config.slug;
  Json racks = Json::array();
  for (const auto& rack : config.racks) {
    Json slots = Json::array();
    for (const auto& slot : rack) slots.push_back(slot);
    racks.push_back(std::move(slots));
  }
  json["racks"] = std::move(racks);
}

void from_json(const Json& json, Config& config) {
  config.host = json.at("host").get<std::string>();
  config.port = portOf(json.at("port"));
  config.slug = json.at("slug").get<std::string>();
  config.racks.clear();
  for (const Json& rack : arrayMember(json.at("racks"))) {
    std::vector<RackSlot> slots;
    for (const Json& slot : arrayMember(rack)) slots.push_back(slot.get<RackSlot>());
    config.racks.push_back(std::move(slots));
  }
}

Config loadConfig(const std::string& path) {
  std::ifstream stream(path);
  if (!stream.is_open()) {
    const int error = errno;
    ORVANE_THROW(ConfigException("Cannot open configuration file " + path + " (" + std::strerror(error) + ")."));
  }
  Json json;
  stream >> json;
  Config config = json.get<Config>();
  checkConfig(config, path);
  return config;
}

bool isValidSlug(const std::string& slug) {
  if (slug.empty() || slug == "." || slug == "..") return false;
  return std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

void checkConfig(Config& config, const std::string& source) {
  if (!isValidSlug(config.slug)) {
    ORVANE_THROW(ConfigException("Slug \"" + config.slug + "\" of " + source +
                                 " is not valid: use letters, digits, \"-\", \"_\" and \".\" only."));
  }
  if (config.port < 1 || config.port > 65535) {
    ORVANE_THROW(ConfigException("Port " + std::to_string(config.port) + " of " + source + " is outside 1..65535."));
  }
  std::set<std::string> seen;
  for (auto& rack : config.racks) {
    for (auto& slot : rack) {
      if (!slot.devid) continue;
      std::string lower = toLowerAscii(*slot.devid);
      if (lower != *slot.devid) {
        ORVANE_LOG(warning) << "Device id " << *slot.devid << " of " << source << " is used in lower case: " << lower
                            << ".";
        slot.devid = lower;
      }
      // Only a slot with a type becomes an instrument; two instruments may not share an id.
      if (slot.devtype && !seen.insert(lower).second) {
        ORVANE_THROW(ConfigException("Device id " + lower + " appears more than once in " + source + "."));
      }
    }
  }
}

void checkDistinctSlugs(const std::vector<Config>& configs) {
  std::set<std::string> seen;
  for (const auto& config : configs) {
    if (!seen.insert(config.slug).second) {
      ORVANE_THROW(ConfigException("Slug \"" + config.slug + "\" is used by more than one configuration."));
    }
  }
}

}  // namespace orvane::brevixmon
