#include "protocol_messages.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "device.hpp"
#include "node_value.hpp"
#include "system.hpp"

namespace orvane::brevixmon {
namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A message object with "type" and, for a tagged request, "meta" right after it.
Json headed(std::string_view type, const std::optional<std::string>& tag) {
  Json message = Json::object();
  message["type"] = type;
  if (tag) message["meta"] = Json{{"tag", *tag}};
  return message;
}

std::string systemChannel(std::string_view slug) { return fmt::format("system/{}", slug); }

// {"reachable":…,"connected":…,"executing":…,"props":{}}: the summaries of a device, with the
// properties left to the caller.
Json deviceSummary(const Device& device) {
  Json summary = Json::object();
  summary["reachable"] = device.isReachable();
  summary["connected"] = device.connected();
  summary["executing"] = device.executing();
  summary["props"] = Json::object();
  return summary;
}

}  // namespace

std::string errorMessage(const std::optional<std::string>& tag, int32_t code, std::string_view error,
                         const std::optional<std::string>& debug) {
  Json message = headed("error", tag);
  Json& payload = message["payload"] = Json::object();
  payload["code"] = code;
  payload["error"] = error;
  if (debug) payload["debug"] = *debug;
  return dump(message);
}

std::string overviewMessage(const std::optional<std::string>& tag, const std::vector<Config>& configs) {
  Json message = headed("overview", tag);
  Json systems = Json::array();
  for (const Config& config : configs) {
    Json system = config;
    system.erase("host");
    system.erase("port");
    systems.push_back(std::move(system));
  }
  message["payload"] = Json{{"systems", std::move(systems)}};
  return dump(message);
}

std::string snapshotMessage(const std::optional<std::string>& tag, std::string_view slug,
                            const System& system) {
  Json message = headed(systemChannel(slug), tag);
  Json& payload = message["payload"] = Json::object();
  Json& about = payload["system"] = Json::object();
  about["slug"] = slug;
  about["racks"] = Json(system.config())["racks"];
  about["wiring"] = nodeValueToJson(system.wiring().value);
  // Null until the first device makes it an object.
  Json& devices = payload["devices"];
  for (const auto& device : system.devices()) {
    Json summary = deviceSummary(*device);
    Json& props = summary["props"];
    for (const Property& property : device->visibleProperties()) {
      if (property.hasValue()) props[property.relPath()] = nodeValueToJson(property.value());
    }
    devices[device->id()] = std::move(summary);
  }
  return dump(message);
}

std::string wiringMessage(std::string_view slug, const Wiring& wiring) {
  Json message = headed(systemChannel(slug), std::nullopt);
  Json about = Json::object();
  about["slug"] = slug;
  about["wiring"] = nodeValueToJson(wiring.value);
  message["payload"] = Json{{"system", std::move(about)}};
  return dump(message);
}

std::string deviceMessage(std::string_view slug, const Device& device) {
  Json message = headed(systemChannel(slug), std::nullopt);
  Json& payload = message["payload"] = Json::object();
  payload["system"] = Json{{"slug", slug}};
  Json summary = deviceSummary(device);
  Json& props = summary["props"];
  for (const Property& property : device.visibleProperties()) {
    if (property.isUpdated()) props[property.relPath()] = nodeValueToJson(property.value());
  }
  payload["devices"] = Json{{device.id(), std::move(summary)}};
  return dump(message);
}

}  // namespace orvane::brevixmon
