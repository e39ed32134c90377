#include "discovery/core_default_device_connectivity.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "device/device_type_code.hpp"
#include "discovery/device_address.hpp"
#include "foundation/device_interface.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/network.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

constexpr std::array<std::uint16_t, 3> kDiscoveryPorts = {8019, 8017, 8018};
constexpr std::chrono::milliseconds kDiscoveryTimeout(2000);
constexpr int kMulticastTtl = 1;
constexpr std::uint32_t kAllAddressKinds = addressKindLoopback | addressKindUsbLink | addressKindDnsSuffix | addressKindOther;

bool isFamily(const ParsedDeviceAddress& p, DeviceFamily family) {
  return p.has(ParsedDeviceAddress::familyKnown) && p.family == static_cast<std::uint32_t>(family);
}

// The text of one interface value; none is the empty text here.
std::string interfaceText(std::uint32_t value) { return value == 0 ? std::string() : deviceInterfaceName(value); }

// Which interface a device is best reached through: PCIe, then USB, then 1GbE.
int preferenceRank(std::uint32_t value) {
  switch (value) {
    case static_cast<std::uint32_t>(DeviceInterface::pcie): return 0;
    case static_cast<std::uint32_t>(DeviceInterface::usb): return 1;
    case static_cast<std::uint32_t>(DeviceInterface::ethernet1GbE): return 2;
    case static_cast<std::uint32_t>(DeviceInterface::none): return 3;
    default: return 4;
  }
}

int bestInterfaceRank(const DeviceRecord& record) {
  int best = 3;
  for (const std::uint32_t value : record.interfaces) best = std::min(best, preferenceRank(value));
  return best;
}

// A local server first, then a record without address, then any other address.
int addressRank(const std::string& address) {
  if (address == "127.0.0.1") return 0;
  return address.empty() ? 1 : 2;
}

// Which of two candidates for one device to attach: one its connected server reported,
// then one that is not connected (free to take), then the nearest or best-linked.
bool candidateBefore(const DeviceRecord& a, const DeviceRecord& b) {
  const bool aHasServer = !a.connectedServerUid.empty();
  if (aHasServer != !b.connectedServerUid.empty()) return aHasServer;
  if (a.hasNoConnection() != b.hasNoConnection()) return a.hasNoConnection();
  if (a.hasNoConnection()) return addressRank(a.address) < addressRank(b.address);
  return bestInterfaceRank(a) < bestInterfaceRank(b);
}

const ServerRecord* serverWithUid(const std::vector<ServerRecord>& servers, const std::string& uid) {
  const auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerRecord& s) { return s.uid == uid; });
  return it == servers.end() ? nullptr : &*it;
}

std::vector<std::string> defaultInterfaces(std::uint32_t family) {
  switch (static_cast<DeviceFamily>(family)) {
    case DeviceFamily::VRN: return {"USB"};
    case DeviceFamily::PZ: return {"PCIe"};
    case DeviceFamily::TRVACC: return {"1GbE"};
    case DeviceFamily::KEX:
    case DeviceFamily::KORAX:
    case DeviceFamily::TRV:
    case DeviceFamily::HOLVA:
    case DeviceFamily::BLX: return {"USB", "1GbE"};
    default: return {};
  }
}

// The interfaces of a discovered device as texts. A PZ device can be reported by several
// servers over different links: all are gathered, one per preference rank, best first.
std::vector<std::string> discoveredInterfaces(const DeviceRecord& c, std::uint32_t family,
                                              const std::vector<ServerRecord>& servers) {
  std::vector<std::string> texts;
  if (family != static_cast<std::uint32_t>(DeviceFamily::PZ)) {
    for (const std::uint32_t value : c.interfaces) texts.push_back(interfaceText(value));
    return texts;
  }
  std::array<std::optional<std::uint32_t>, 5> byRank;
  for (const ServerRecord& server : servers) {
    for (const DeviceRecord& record : server.devices) {
      if (record.serial != c.serial) continue;
      for (const std::uint32_t value : record.interfaces) {
        auto& slot = byRank[static_cast<std::size_t>(preferenceRank(value))];
        if (!slot) slot = value;
      }
    }
  }
  for (const auto& value : byRank) {
    if (value) texts.push_back(interfaceText(*value));
  }
  return texts;
}

void mergeDiscoveredDevice(ParsedDeviceAddress& p, const DeviceRecord& c, const std::vector<ServerRecord>& servers) {
  p.flags = ParsedDeviceAddress::familyKnown | ParsedDeviceAddress::hostKnown | ParsedDeviceAddress::discovered;
  p.host = c.address;
  p.deviceType = c.type;
  p.family = static_cast<std::uint32_t>(toDeviceFamily(c.type));
  p.interfaces = discoveredInterfaces(c, p.family, servers);
  p.connected = interfaceText(c.connected);
  p.available = c.available;
  p.owner = c.owner;
  p.status = c.status;
  p.statusFlags = c.statusFlags;
  p.options.clear();
  for (const std::string_view option : splitAt(c.options, '\n')) p.options.emplace_back(option);
  for (const ServerRecord& server : servers) {
    if (server.uid.empty() || server.uid != c.connectedServerUid) continue;
    p.serverVersion = server.serverVersion;
    p.minClientRev = static_cast<std::uint32_t>(server.minClientRev);
  }
  p.firmwareRev = static_cast<std::uint32_t>(c.firmwareRev);
  p.minServRev = static_cast<std::uint32_t>(c.minServRev);
}

DeviceDescription describe(const std::string& id, const ParsedDeviceAddress& p) {
  DeviceDescription d;
  d.deviceid = id;
  if (p.has(ParsedDeviceAddress::hostKnown)) {
    d.serveraddress = p.host;
  } else if (isFamily(p, DeviceFamily::PZ)) {
    d.serveraddress = "pz-dev" + std::to_string(p.serial);
  } else {
    d.serveraddress = "127.0.0.1";
  }
  const bool vrn = isFamily(p, DeviceFamily::VRN);
  d.serverport = p.has(ParsedDeviceAddress::portGiven) ? p.port : (vrn ? 8005 : 8004);
  d.apilevel = vrn ? VQ_API_LEVEL1 : VQ_API_LEVEL6;
  if (p.has(ParsedDeviceAddress::discovered)) {
    d.interfaces = p.interfaces;
  } else if (p.has(ParsedDeviceAddress::familyKnown)) {
    d.interfaces = defaultInterfaces(p.family);
  }
  if (!p.has(ParsedDeviceAddress::discovered)) return d;
  d.devicetype = p.deviceType;
  d.serverversion = p.serverVersion;
  d.minclientrev = p.minClientRev;
  d.connected = p.connected;
  d.available = p.available;
  d.owner = p.owner;
  d.status = p.status;
  d.statusflags = p.statusFlags;
  d.options = p.options;
  d.firmwarerev = p.firmwareRev;
  d.minserverrev = p.minServRev;
  d.discoverable = true;
  return d;
}

// The records of `id` that the data servers of the last run reported, each with an address
// to reach it by. A record that names its connected server is reached through that server
// alone; the other records through the server that reported them.
std::vector<DeviceRecord> collectCandidates(const std::string& id, const std::vector<ServerRecord>& servers) {
  std::vector<DeviceRecord> candidates;
  bool connectedServerFound = false;
  for (const ServerRecord& server : servers) {
    if (!server.isDataServer()) continue;
    for (const DeviceRecord& record : server.devices) {
      if (!equalsIgnoringAsciiCase(record.serial, id)) continue;
      const ServerRecord* connected =
          record.connectedServerUid.empty() ? nullptr : serverWithUid(servers, record.connectedServerUid);
      if (connected != nullptr) {
        candidates.clear();
        connectedServerFound = true;
      } else if (connectedServerFound) {
        continue;
      }
      for (const std::string& address : (connected != nullptr ? connected : &server)->addresses) {
        candidates.push_back(record);
        candidates.back().address = address;
      }
    }
    if (connectedServerFound) break;
  }
  return candidates;
}

}  // namespace

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity()
    : CoreDefaultDeviceConnectivity(kAllAddressKinds, {kDiscoveryPorts.begin(), kDiscoveryPorts.end()},
                                    kDiscoveryTimeout) {}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity(std::uint32_t kinds, std::vector<std::uint16_t> ports,
                                                             std::chrono::milliseconds timeout)
    : discovery_(kinds, std::move(ports), kMulticastTtl), timeout_(timeout) {}

std::string CoreDefaultDeviceConnectivity::find(const std::string& address) {
  ParsedDeviceAddress p = parseDeviceAddress(address);
  std::string id;
  if (p.has(ParsedDeviceAddress::serialKnown)) {
    id = "DEV" + std::to_string(p.serial);
  } else if (p.has(ParsedDeviceAddress::hostKnown)) {
    id = toUpperAscii(p.host);
  } else {
    ORVANE_THROW(VQAPIException("Device id couldn't be determined (neither serial nor hostname detected).",
                                VQ_ERROR_DEVICE_NOT_FOUND));
  }
  // An address that names a host is used as it is: no network traffic.
  if (!p.has(ParsedDeviceAddress::hostKnown)) {
    try {
      discovery_.discoverDevice(id, timeout_);
      const std::vector<ServerRecord> servers = discovery_.servers();
      std::vector<DeviceRecord> candidates = collectCandidates(id, servers);
      std::stable_sort(candidates.begin(), candidates.end(), candidateBefore);
      if (!candidates.empty()) mergeDiscoveredDevice(p, candidates.front(), servers);
    } catch (const std::exception& e) {
      ORVANE_LOG(warning) << "Discovery failed. Will fall back to access device by name resolution. " << e.what();
    }
  }
  cache_.insert_or_assign(id, describe(id, p));
  return id;
}

std::vector<std::string> CoreDefaultDeviceConnectivity::findAll() {
  discovery_.discoverAll(kDiscoverServers, timeout_);
  const std::vector<ServerRecord> servers = discovery_.servers();

  // Ids are stored upper-cased, as get looks them up, so a server that reports its serials
  // in lower case yields ids that work; records of one id are merged into one entry.
  std::vector<DeviceRecord> entries;
  for (const ServerRecord& server : servers) {
    if (!server.isDataServer()) continue;
    for (const DeviceRecord& record : server.devices) {
      auto entry = std::find_if(entries.begin(), entries.end(), [&](const DeviceRecord& e) {
        return equalsIgnoringAsciiCase(e.serial, record.serial);
      });
      if (entry == entries.end()) entry = entries.insert(entries.end(), record);
      if (record.connectedServerUid.empty()) continue;
      const ServerRecord* connected = serverWithUid(servers, record.connectedServerUid);
      if (connected != nullptr && !connected->addresses.empty()) entry->address = connected->addresses.front();
    }
  }

  std::vector<std::string> ids;
  for (const DeviceRecord& entry : entries) {
    ParsedDeviceAddress p;
    mergeDiscoveredDevice(p, entry, servers);
    std::string id = toUpperAscii(entry.serial);
    cache_.insert_or_assign(id, describe(id, p));
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return alphanumCompare(a, b) < 0; });
  return ids;
}

DeviceDescription CoreDefaultDeviceConnectivity::get(const std::string& deviceId) const {
  const auto entry = cache_.find(toUpperAscii(deviceId));
  if (entry == cache_.end()) ORVANE_THROW(VQAPIException("Device not found.", VQ_ERROR_DEVICE_NOT_FOUND));
  return entry->second;
}

}  // namespace orvane
