#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::brevixmon {

// What a client asks for in one websocket message.
enum class RequestType : int32_t {
  unknown = -1,
  subscribe = 0,
  unsubscribe = 1,
};

// One parsed client request: its type, the tag to echo in every reply ("meta"."tag") and, for
// subscribe and unsubscribe, the channels in the order given.
struct Request {
  RequestType type = RequestType::unknown;
  std::optional<std::string> tag;
  std::vector<std::string> channels;
};

// Parses one request text. A text that is not JSON throws the JSON library's parse error; a
// JSON value of the wrong shape (not an object, no "type", a "tag" or a channel that is not a
// string, no "payload"."channels" array for subscribe and unsubscribe) throws another of its
// exceptions. A "type" other than "subscribe" or "unsubscribe" is no error: the request is of
// unknown type and its "payload" is not read.
Request parseRequest(std::string_view text);

// The "meta"."tag" of a request text when it can be read (the text is a JSON object whose
// "meta" is an object with a string "tag"), else nothing. Never throws: used to tag the reply
// to a request that `parseRequest` refused.
std::optional<std::string> readableTag(std::string_view text) noexcept;

}  // namespace orvane::brevixmon
