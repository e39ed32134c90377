#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The discovery protocol: instruments and data servers are found with UDP datagrams, each the
// compact JSON text of one object. A client sends a request to the group address (or to
// 127.0.0.1 from a loopback socket) on each discovery port; a data server answers the sending
// socket with one datagram that lists itself and the devices it sees.

// The version of the protocol spoken here.
inline constexpr std::uint32_t kDiscoveryProtocolVersion = 3;
// Where requests go.
inline constexpr const char* kDiscoveryGroupAddress = "239.253.1.1";
inline constexpr const char* kDiscoveryLoopbackAddress = "127.0.0.1";
// The largest UDP payload: a whole answer always fits one receive.
inline constexpr std::size_t kMaxDiscoveryDatagram = 65507;

// What a message is, carried as the text of its member "request".
enum class DiscoveryMessageKind : std::uint32_t {
  none = 0,      // another text, or no member: ignored
  request = 1,   // "vq-discovery-request"
  answer = 2,    // "vq-discovery-answer"
  identify = 3,  // "vq-discovery-identify": known by name, ignored on reception
};

// The text of a kind; "" for none.
std::string_view discoveryMessageKindText(DiscoveryMessageKind kind);

// Section flags of a request: which lists the answer carries.
inline constexpr std::uint32_t kDiscoverDevices = 1;  // the answer's own "devices"
inline constexpr std::uint32_t kDiscoverServers = 2;  // the answer's "servers"

// The members every message carries.
struct DiscoveryHeader {
  DiscoveryMessageKind kind = DiscoveryMessageKind::none;
  std::uint32_t version = 0;
  std::string id;
  // Read and passed on; nothing acts on it. Written only when not 0.
  std::uint32_t minDiscoveryVersion = 0;
  // Where an answer says its server is; only answers carry it.
  std::string origin;
};

// What a client asks. Only the lists whose section flag is set are written, each without
// its empty identifiers.
struct DiscoveryRequest {
  DiscoveryHeader header;
  std::uint32_t flags = 0;
  std::vector<std::string> devices;
  std::vector<std::string> servers;
};

// One device as a server reports it. Members of the wrong JSON form take the defaults here.
struct DeviceRecord {
  std::string serial;
  std::string type;
  // Where the device is served. Records of an answer's own "devices" list carry the answer's
  // address once collected; records inside a server record keep what was sent.
  std::string address;
  // Interface values (1 USB, 2 1GbE, 8 PCIe, 16 a name not known here), none dropped.
  std::set<std::uint32_t> interfaces;
  // The interface the device is connected through; 0 when not connected.
  std::uint32_t connected = 0;
  std::string connectedServerUid;
  bool available = false;
  // "" for a device nobody owns ("none" in any letter case is read as "").
  std::string owner;
  // "Available" for a device the server reports as "free"; other texts as sent.
  std::string status;
  std::uint32_t statusFlags = 0;
  // The options, one per line.
  std::string options;
  std::int32_t firmwareRev = 0;
  // -1 when absent or 0.
  std::int32_t minServRev = -1;
  std::int32_t vqComVersion = 0;
  std::int64_t lastRefresh = 0;

  bool hasNoConnection() const noexcept { return connected == 0; }

  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// One server as it reports itself.
struct ServerRecord {
  std::string uid;
  std::string type;
  // Once collected: the one address the answer came from.
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::int32_t apiVersion = 0;
  std::string serverVersion;
  std::int32_t minClientRev = 0;
  std::vector<DeviceRecord> devices;

  // True for a data server: type "dataserver" in any letter case.
  bool isDataServer() const;

  friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};

// What a server answers.
struct DiscoveryAnswer {
  DiscoveryHeader header;
  std::vector<DeviceRecord> devices;
  std::vector<ServerRecord> servers;
};

// A datagram that is not a JSON object; what() says why.
class DiscoveryFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The compact JSON of a request: "request", "version", "id", "minDiscoveryVersion" (when not
// 0), "devices" (when flag 1 is set), "servers" (when flag 2 is set), in this order.
std::string toJson(const DiscoveryRequest& request);

// The compact JSON of an answer, with every record member, for servers and test responders.
// "origin" and "minDiscoveryVersion" are written only when set.
std::string toJson(const DiscoveryAnswer& answer);

// The datagram with every line feed inside a double-quoted run written as the two characters
// backslash and n, so that servers that put raw line feeds into texts are understood.
std::string escapeLineFeedsInStrings(std::string_view datagram);

// Reads a received datagram as an answer: line feeds inside strings escaped, parsed as strict
// JSON (nesting at most 32 deep), header and records read. Empty for a message of another
// kind. Throws DiscoveryFormatError for text that is not a JSON object. Array elements of
// "devices" and "servers" that are not objects are skipped.
std::optional<DiscoveryAnswer> readDiscoveryAnswer(std::string_view datagram);

// Reads a received datagram as a request, as readDiscoveryAnswer does; the flags follow from
// which of "devices" and "servers" are arrays. Empty for a message of another kind.
std::optional<DiscoveryRequest> readDiscoveryRequest(std::string_view datagram);

// The "version" rule: an unsigned decimal number read from the start of the text (leading
// white space skipped, an optional sign, digits up to the first other character; a minus
// negates modulo 2^32). 0 for a text without leading digits or a number beyond 32 bits.
std::uint32_t readVersionNumber(std::string_view text);

}  // namespace orvane
