#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/discovery_client.hpp"
#include "foundation/api_level.hpp"

namespace orvane {

// What is known about one device: where its data server is and, when discovery found the
// device, what the server reported about it. Field names are the JSON keys of getJson.
struct DeviceDescription {
  // Nothing sets it; always 0.
  std::uint64_t timestamp = 0;
  std::string deviceid;
  std::string devicetype;
  std::string serveraddress;
  std::uint16_t serverport = 0;
  VQAPIVersion_enum apilevel = VQ_API_LEVEL0;
  std::string serverversion;
  std::uint32_t minclientrev = 0;
  // True when discovery found the device.
  bool discoverable = false;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusflags = 0;
  std::vector<std::string> options;
  std::uint32_t firmwarerev = 0;
  std::uint32_t minserverrev = 0;
};

// The object behind the discovery functions of the C API: turns a device address into a
// device id, asks discovery which data server serves the device, keeps one description per
// device id and answers it as JSON text or as single properties.
//
// A caller must know: find (of an address that names no host) and findAll block the calling
// thread for one whole discovery run (2000 ms with the default constructor). The object
// takes no lock: use it from one thread at a time. Failures are VQAPIException with code
// 0x801B (address and look-up) or 0x800E (unknown property name).
class CoreDefaultDeviceConnectivity {
 public:
  // Discovers on every kind of local address, on the ports 8019, 8017 and 8018, 2000 ms.
  CoreDefaultDeviceConnectivity();
  // Discovers on the local-address `kinds` (AddressKind bits) and `ports` for `timeout`.
  CoreDefaultDeviceConnectivity(std::uint32_t kinds, std::vector<std::uint16_t> ports,
                                std::chrono::milliseconds timeout);

  // The device id of an address (see parseDeviceAddress): "DEV" and the serial of a device
  // name, else the upper-cased host. An address that names no host is looked up by
  // discovery; when that fails the description holds what the address and the family say.
  // Stores the description under the id (replacing an older one) and returns the id. Throws
  // the address errors of parseDeviceAddress.
  std::string find(const std::string& address);

  // The ids of every device the data servers found by one discovery run report, upper-cased
  // and in natural order (DEV2 before DEV10); a description is stored for each. A failing
  // run throws and leaves the stored descriptions as they were.
  std::vector<std::string> findAll();

  // The description stored under the upper-cased id. Throws 0x801B "Device not found.".
  DeviceDescription get(const std::string& deviceId) const;

  // The description as pretty-printed JSON (four blanks per level, every value a string),
  // ending with a line feed. Throws as get does.
  std::string getJson(const std::string& deviceId) const;

  // One integer property: "timestamp", "serverport", "apilevel", "discoverable",
  // "available", "statusflags", "minclientrev", "firmwarerev", "minserverrev". Throws as get
  // does, then 0x800E "Property '<name>' of type Integer not found." for another name.
  std::int64_t getPropInteger(const std::string& deviceId, const std::string& name) const;

  // One text property: "deviceid", "devicetype", "serveraddress", "interfaces" and "options"
  // (joined by line feeds), "connected", "owner", "status", "serverversion". Throws as get
  // does, then 0x800E "Property '<name>' of type String not found." for another name.
  std::string getPropString(const std::string& deviceId, const std::string& name) const;

 private:
  // Ordered by the bytes of the id.
  std::map<std::string, DeviceDescription> cache_;
  DiscoveryClient discovery_;
  std::chrono::milliseconds timeout_;
};

}  // namespace orvane
