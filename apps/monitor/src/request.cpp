#include "request.hpp"

#include <nlohmann/json.hpp>

namespace orvane::brevixmon {
namespace {

using Json = nlohmann::ordered_json;

// The "meta"."tag" member of a message, or null. Only a "meta" object that has "tag" counts.
const Json* tagMember(const Json& message) {
  if (!message.is_object()) return nullptr;
  const auto meta = message.find("meta");
  if (meta == message.end() || !meta->is_object()) return nullptr;
  const auto tag = meta->find("tag");
  return tag == meta->end() ? nullptr : &*tag;
}

RequestType typeOf(const Json& message) {
  const Json& type = message.at("type");
  if (type == "subscribe") return RequestType::subscribe;
  if (type == "unsubscribe") return RequestType::unsubscribe;
  return RequestType::unknown;
}

}  // namespace

Request parseRequest(std::string_view text) {
  const Json message = Json::parse(text);
  Request request;
  request.type = typeOf(message);
  if (const Json* tag = tagMember(message)) request.tag = tag->get<std::string>();
  if (request.type == RequestType::unknown) return request;
  request.channels = message.at("payload").at("channels").get<std::vector<std::string>>();
  return request;
}

std::optional<std::string> readableTag(std::string_view text) noexcept {
  try {
    const Json message = Json::parse(text, nullptr, false);
    const Json* tag = tagMember(message);
    if (tag == nullptr || !tag->is_string()) return std::nullopt;
    return tag->get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvane::brevixmon
