#include "discovery/discovery_messages.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>
#include <type_traits>

#include <boost/json.hpp>

#include "foundation/device_interface.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace json = boost::json;

namespace {

constexpr std::string_view kRequestText = "vq-discovery-request";
constexpr std::string_view kAnswerText = "vq-discovery-answer";
constexpr std::string_view kIdentifyText = "vq-discovery-identify";

// Nesting deeper than this is refused by the parser, so no datagram can exhaust the stack.
constexpr std::size_t kMaxNesting = 32;

const json::value* member(const json::object& object, std::string_view key) {
  return object.if_contains(key);
}

std::string readText(const json::value* value) {
  if (value == nullptr || !value->is_string()) return {};
  const json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::vector<std::string> readTextList(const json::value* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const json::value& element : value->get_array()) texts.push_back(readText(&element));
  return texts;
}

// A JSON integer cut to T's width, or a text holding an optionally signed decimal number
// whose digits fit T (a minus negates an unsigned T modulo its range); else 0. Unsigned JSON
// integers beyond the signed 64-bit range, fractions and booleans give 0.
template <class T>
T readInteger(const json::value* value) {
  if (value == nullptr) return 0;
  if (value->is_int64()) return static_cast<T>(value->get_int64());
  if (!value->is_string()) return 0;
  const json::string& json = value->get_string();
  std::string_view text(json.data(), json.size());
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // Digits only: the conversion below would take no sign here, but say so plainly.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  using Magnitude = std::make_unsigned_t<T>;
  Magnitude magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  if constexpr (std::is_signed_v<T>) {
    const auto limit = static_cast<Magnitude>(std::numeric_limits<T>::max());
    if (magnitude > limit + (negative ? 1U : 0U)) return 0;
    // Two's complement: the negation of the magnitude, taken modulo the width.
    return negative ? static_cast<T>(static_cast<Magnitude>(Magnitude{0} - magnitude)) : static_cast<T>(magnitude);
  } else {
    return negative ? static_cast<T>(Magnitude{0} - magnitude) : magnitude;
  }
}

// True for a JSON integer other than 0, or a text that is the number one ("1", "01", "+1").
bool readFlag(const json::value* value) {
  if (value == nullptr) return false;
  if (value->is_int64()) return value->get_int64() != 0;
  if (value->is_uint64()) return true;
  return value->is_string() && readInteger<std::int64_t>(value) == 1;
}

std::uint32_t readVersion(const json::value* value) {
  if (value == nullptr || !value->is_string()) return 0;
  const json::string& text = value->get_string();
  return readVersionNumber(std::string_view(text.data(), text.size()));
}

DiscoveryHeader readHeader(const json::object& object) {
  DiscoveryHeader header;
  const json::value* kind = member(object, "request");
  if (kind != nullptr && kind->is_string()) {
    const std::string_view text(kind->get_string().data(), kind->get_string().size());
    if (text == kRequestText) header.kind = DiscoveryMessageKind::request;
    if (text == kAnswerText) header.kind = DiscoveryMessageKind::answer;
    if (text == kIdentifyText) header.kind = DiscoveryMessageKind::identify;
  }
  header.version = readVersion(member(object, "version"));
  header.id = readText(member(object, "id"));
  header.minDiscoveryVersion = readVersion(member(object, "minDiscoveryVersion"));
  header.origin = readText(member(object, "origin"));
  return header;
}

DeviceRecord readDeviceRecord(const json::object& object) {
  DeviceRecord record;
  record.serial = readText(member(object, "serial"));
  record.type = readText(member(object, "type"));
  record.address = readText(member(object, "address"));
  for (const std::string& name : readTextList(member(object, "interfaces"))) {
    const auto value = static_cast<std::uint32_t>(parseDeviceInterface(name));
    if (value != 0) record.interfaces.insert(value);
  }
  record.connected = static_cast<std::uint32_t>(parseDeviceInterface(readText(member(object, "connected"))));
  record.connectedServerUid = readText(member(object, "connectedServerUid"));
  record.available = readFlag(member(object, "available"));
  record.owner = readText(member(object, "owner"));
  if (equalsIgnoringAsciiCase(record.owner, "none")) record.owner.clear();
  record.status = readText(member(object, "status"));
  if (record.status == "free") record.status = "Available";
  record.statusFlags = readInteger<std::uint32_t>(member(object, "statusFlags"));
  record.options = readText(member(object, "options"));
  record.firmwareRev = readInteger<std::int32_t>(member(object, "firmwareRev"));
  record.minServRev = readInteger<std::int32_t>(member(object, "minServRev"));
  if (record.minServRev == 0) record.minServRev = -1;
  record.vqComVersion = readInteger<std::int32_t>(member(object, "vqComVersion"));
  record.lastRefresh = readInteger<std::int64_t>(member(object, "lastRefresh"));
  return record;
}

// The records of an array member; elements that are not objects are skipped, so one stray
// element does not cost the others.
template <class Record, class Read>
std::vector<Record> readRecords(const json::value* value, Read read) {
  std::vector<Record> records;
  if (value == nullptr || !value->is_array()) return records;
  for (const json::value& element : value->get_array()) {
    if (element.is_object()) records.push_back(read(element.get_object()));
  }
  return records;
}

ServerRecord readServerRecord(const json::object& object) {
  ServerRecord record;
  record.uid = readText(member(object, "uid"));
  record.type = readText(member(object, "type"));
  record.addresses = readTextList(member(object, "addresses"));
  record.port = readInteger<std::uint16_t>(member(object, "port"));
  record.apiVersion = readInteger<std::int32_t>(member(object, "apiVersion"));
  record.serverVersion = readText(member(object, "serverVersion"));
  record.minClientRev = readInteger<std::int32_t>(member(object, "minClientRev"));
  record.devices = readRecords<DeviceRecord>(member(object, "devices"), readDeviceRecord);
  return record;
}

json::object parseObject(std::string_view datagram) {
  const std::string text = escapeLineFeedsInStrings(datagram);
  json::parse_options options;
  options.max_depth = kMaxNesting;
  boost::system::error_code error;
  json::value document = json::parse(text, error, {}, options);
  if (error) throw DiscoveryFormatError(error.message());
  if (!document.is_object()) throw DiscoveryFormatError("the top level is not an object");
  return std::move(document.get_object());
}

void writeHeader(json::object& out, const DiscoveryHeader& header) {
  out["request"] = discoveryMessageKindText(header.kind);
  out["version"] = std::to_string(header.version);
  out["id"] = header.id;
  if (header.minDiscoveryVersion != 0) out["minDiscoveryVersion"] = std::to_string(header.minDiscoveryVersion);
}

json::array nonEmptyTexts(const std::vector<std::string>& texts) {
  json::array array;
  for (const std::string& text : texts) {
    if (!text.empty()) array.emplace_back(text);
  }
  return array;
}

json::object deviceRecordJson(const DeviceRecord& record) {
  json::object out;
  out["serial"] = record.serial;
  out["type"] = record.type;
  out["address"] = record.address;
  json::array interfaces;
  for (const std::uint32_t value : record.interfaces) interfaces.emplace_back(deviceInterfaceName(value));
  out["interfaces"] = std::move(interfaces);
  out["connected"] = deviceInterfaceName(record.connected);
  out["connectedServerUid"] = record.connectedServerUid;
  out["available"] = record.available ? 1 : 0;
  out["owner"] = record.owner;
  out["status"] = record.status;
  out["statusFlags"] = record.statusFlags;
  out["options"] = record.options;
  out["firmwareRev"] = record.firmwareRev;
  out["minServRev"] = record.minServRev;
  out["vqComVersion"] = record.vqComVersion;
  out["lastRefresh"] = record.lastRefresh;
  return out;
}

json::object serverRecordJson(const ServerRecord& record) {
  json::object out;
  out["uid"] = record.uid;
  out["type"] = record.type;
  json::array addresses;
  for (const std::string& address : record.addresses) addresses.emplace_back(address);
  out["addresses"] = std::move(addresses);
  out["port"] = record.port;
  out["apiVersion"] = record.apiVersion;
  out["serverVersion"] = record.serverVersion;
  out["minClientRev"] = record.minClientRev;
  json::array devices;
  for (const DeviceRecord& device : record.devices) devices.emplace_back(deviceRecordJson(device));
  out["devices"] = std::move(devices);
  return out;
}

}  // namespace

std::string_view discoveryMessageKindText(DiscoveryMessageKind kind) {
  switch (kind) {
    case DiscoveryMessageKind::request: return kRequestText;
    case DiscoveryMessageKind::answer: return kAnswerText;
    case DiscoveryMessageKind::identify: return kIdentifyText;
    case DiscoveryMessageKind::none: break;
  }
  return {};
}

bool ServerRecord::isDataServer() const { return equalsIgnoringAsciiCase(type, "dataserver"); }

std::string toJson(const DiscoveryRequest& request) {
  json::object out;
  writeHeader(out, request.header);
  if ((request.flags & kDiscoverDevices) != 0) out["devices"] = nonEmptyTexts(request.devices);
  if ((request.flags & kDiscoverServers) != 0) out["servers"] = nonEmptyTexts(request.servers);
  return json::serialize(out);
}

std::string toJson(const DiscoveryAnswer& answer) {
  json::object out;
  writeHeader(out, answer.header);
  if (!answer.header.origin.empty()) out["origin"] = answer.header.origin;
  json::array devices;
  for (const DeviceRecord& device : answer.devices) devices.emplace_back(deviceRecordJson(device));
  out["devices"] = std::move(devices);
  json::array servers;
  for (const ServerRecord& server : answer.servers) servers.emplace_back(serverRecordJson(server));
  out["servers"] = std::move(servers);
  return json::serialize(out);
}

std::string escapeLineFeedsInStrings(std::string_view datagram) {
  std::string text;
  text.reserve(datagram.size() + 16);
  bool inString = false;
  bool escaped = false;
  for (const char c : datagram) {
    if (inString && c == '\n') {
      text += "\\n";
      escaped = false;
      continue;
    }
    text += c;
    if (!inString) {
      inString = c == '"';
    } else if (escaped) {
      // An escaped character, a quote included, never ends the string.
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      inString = false;
    }
  }
  return text;
}

std::optional<DiscoveryAnswer> readDiscoveryAnswer(std::string_view datagram) {
  const json::object object = parseObject(datagram);
  DiscoveryAnswer answer;
  answer.header = readHeader(object);
  if (answer.header.kind != DiscoveryMessageKind::answer) return std::nullopt;
  answer.devices = readRecords<DeviceRecord>(member(object, "devices"), readDeviceRecord);
  answer.servers = readRecords<ServerRecord>(member(object, "servers"), readServerRecord);
  return answer;
}

std::optional<DiscoveryRequest> readDiscoveryRequest(std::string_view datagram) {
  const json::object object = parseObject(datagram);
  DiscoveryRequest request;
  request.header = readHeader(object);
  if (request.header.kind != DiscoveryMessageKind::request) return std::nullopt;
  const json::value* devices = member(object, "devices");
  if (devices != nullptr && devices->is_array()) {
    request.flags |= kDiscoverDevices;
    request.devices = readTextList(devices);
  }
  const json::value* servers = member(object, "servers");
  if (servers != nullptr && servers->is_array()) {
    request.flags |= kDiscoverServers;
    request.servers = readTextList(servers);
  }
  return request;
}

std::uint32_t readVersionNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Accumulated in 64 bits and checked after every digit, so no text overflows.
  std::uint64_t number = 0;
  bool anyDigit = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    anyDigit = true;
    number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  if (!anyDigit) return 0;
  const auto value = static_cast<std::uint32_t>(number);
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace orvane
