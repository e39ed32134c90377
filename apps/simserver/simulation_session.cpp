// The requests a client session relies on beyond gets and sets: listings, subscriptions,
// tagged replies to asynchronous requests and the request counts.

#include "simserver/simulation.hpp"

#include <nlohmann/json.hpp>

#include "binmsg/byte_order.hpp"
#include "binmsg/payload_reader.hpp"
#include "simserver/request_support.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::appendLittle;
using namespace support;

// Subscription expressions one client may hold, and remembered answers of which paths they
// cover.
constexpr std::size_t kMaxRules = 4096;
constexpr std::size_t kMaxCachedPaths = 65536;

// Value type of the replies to asynchronous requests.
constexpr std::uint16_t kAsyncReplyType = 50;

// How a listing describes the type of a node.
const char* typeDescription(const SimValue& value) {
  switch (value.index()) {
    case 0: return "Integer (64 bit)";
    case 1: return "Double";
    case 2: return "Complex Double";
    case 3: return std::get<ByteValue>(value).text ? "String" : "Byte array";
    case 4: return "Vector";
    case 5: return "Demodulator sample";
    default: return "Scope wave";
  }
}

// The kind under which a request is counted, or null for requests without a path.
const char* requestKind(std::uint16_t type) {
  switch (type) {
    case 2: case 35: return "list";
    case 4: case 5: case 30: case 37: return "get";
    case 7: case 8: case 9: case 19: case 20: case 21: case 31: case 48: case 49: return "set";
    case 11: case 28: return "subscribe";
    case 13: case 29: return "unsubscribe";
    default: return nullptr;
  }
}

}  // namespace

bool SimClient::subscribed(const std::string& path) const {
  if (const auto it = covered_.find(path); it != covered_.end()) return it->second;
  bool on = false;
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (NodeTree::covers(rule->pattern, path)) {
      on = rule->on;
      break;
    }
  }
  // Removed devices leave stale answers behind; the bound keeps them from piling up.
  if (covered_.size() >= kMaxCachedPaths) covered_.clear();
  covered_.emplace(path, on);
  return on;
}

bool SimClient::addRule(const std::string& pattern, bool on) {
  // A rule of the same expression is superseded; an unsubscribe before every subscribe
  // covers nothing.
  std::erase_if(rules_, [&](const Rule& rule) { return rule.pattern == pattern; });
  if (rules_.size() >= kMaxRules) return false;
  rules_.push_back(Rule{pattern, on});
  while (!rules_.empty() && !rules_.front().on) rules_.erase(rules_.begin());
  covered_.clear();
  return true;
}


void Simulation::asyncGet(SimClient& client, const SessionRawSequence& r) {
  const std::uint8_t* cursor = begin(r);
  const std::uint32_t tag = readUint32(cursor, end(r));
  Bytes& out = client.outbox_;
  const std::vector<std::string> paths = tree_.match(r.path);
  for (const std::string& path : paths) {
    if (!hasPollValue(*tree_.find(path))) continue;
    std::vector<Bytes> payloads;
    valuePayloads(client, path, *tree_.find(path), payloads);
    for (const Bytes& payload : payloads) appendMessage(out, 15, 0, payload);
  }
  appendAsyncReply(out, r.path, 6, paths.empty() ? missingCode(r.path) : 0, tag);
}


void Simulation::appendAsyncReply(Bytes& out, const std::string& path, std::uint16_t command, std::uint16_t result,
                                  std::uint32_t tag) const {
  const std::uint64_t timestamp = ticksAt(now_, defaultClockbase);
  Bytes payload;
  appendLittle(payload, kAsyncReplyType);
  appendLittle(payload, std::uint32_t{1});
  appendLittle(payload, static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), 0xFFFF)));
  payload.insert(payload.end(), path.begin(), path.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(path.size(), 0xFFFF)));
  appendLittle(payload, timestamp);  // timestamp
  appendLittle(payload, timestamp);  // sample timestamp
  appendLittle(payload, command);
  appendLittle(payload, result);
  appendLittle(payload, tag);
  appendMessage(out, 15, 0, payload);
}

void Simulation::countRequest(const SessionRawSequence& r) {
  const char* kind = requestKind(r.type);
  if (kind == nullptr) return;
  const std::vector<std::string> paths = r.type == 37 ? splitPaths(r.path) : std::vector<std::string>{r.path};
  for (const std::string& path : paths) {
    const std::string key = lower(path);
    if (isSimPath(key)) continue;
    // Every distinct path a client names takes an entry: bound them.
    if (!requestCounts_.contains(key) && requestCounts_.size() >= kMaxCachedPaths) continue;
    ++requestCounts_[key][kind];
  }
}

std::string Simulation::requestCountsJson() const {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [path, kinds] : requestCounts_) {
    for (const auto& [kind, count] : kinds) document[path][kind] = count;
  }
  return document.dump();
}


std::uint16_t Simulation::applySubscription(SimClient& client, const std::string& expression, bool on) {
  const std::string pattern = NodeTree::normalisePattern(expression);
  // A subscribe must name something now; an unsubscribe of what was never there is harmless.
  if (on && tree_.match(pattern).empty()) return missingCode(expression);
  if (!client.addRule(pattern, on)) return kCommandError;
  return 0;
}

void Simulation::subscribe(SimClient& client, const SessionRawSequence& r, bool on) {
  Bytes& out = client.outbox_;
  const std::uint16_t code = applySubscription(client, r.path, on);
  if (code == kCommandError) return appendErrorReply(out, r.reference, code, "Too many subscriptions.");
  if (code != 0) return appendErrorReply(out, r.reference, code, "Node not found: " + r.path);
  appendMessage(out, on ? 12 : 14, r.reference);
}

void Simulation::asyncSubscribe(SimClient& client, const SessionRawSequence& r, bool on) {
  const std::uint8_t* cursor = begin(r);
  const std::uint32_t tag = readUint32(cursor, end(r));
  // The reply names the reply type the waiting form of the request would get.
  appendAsyncReply(client.outbox_, r.path, on ? 12 : 14, applySubscription(client, r.path, on), tag);
}

std::string Simulation::listingJson(const std::string& expression, std::uint32_t flags) const {
  const std::vector<std::string> entries = tree_.list(expression, flags);
  // Entries are described when they are nodes; branch entries have nothing to describe.
  const std::vector<std::string> absolute = tree_.list(expression, flags | list_flags::absolute);
  nlohmann::json document = nlohmann::json::object();
  for (std::size_t i = 0; i < absolute.size(); ++i) {
    const auto node = tree_.nodes().find(toLowerAscii(absolute[i]));
    if (node == tree_.nodes().end()) continue;
    const SimNode& n = node->second;
    document[entries[i]] = {{"Node", toUpperAscii(absolute[i])},
                            {"Description", ""},
                            {"Properties", n.stream || n.scope ? "Read, Stream" : n.setting ? "Read, Write, Setting" : "Read, Write"},
                            {"Type", typeDescription(n.value)},
                            {"Unit", "None"}};
  }
  return document.dump();
}

void Simulation::list(SimClient& client, const SessionRawSequence& r, bool json) {
  const std::uint8_t* cursor = begin(r);
  const std::uint32_t flags = readUint32(cursor, end(r));
  std::string text;
  if (json) {
    text = listingJson(r.path, flags);
  } else {
    for (const std::string& entry : tree_.list(r.path, flags)) text += (text.empty() ? "" : "\n") + entry;
  }
  Bytes payload(text.begin(), text.end());
  payload.push_back(0);
  appendMessage(client.outbox_, json ? 36 : 3, r.reference, payload);
}

}  // namespace orvane::sim
