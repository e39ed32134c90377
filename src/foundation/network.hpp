#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

// Kinds of local address, one bit each so that callers ask for several with one mask.
enum AddressKind : std::uint32_t {
  // Address of a loopback adapter.
  addressKindLoopback = 1,
  // Direct USB link to an instrument: DNS suffix exactly "usb_local" and "RNDIS" in the
  // adapter's description.
  addressKindUsbLink = 2,
  // Address of an adapter that has a non-empty DNS suffix.
  addressKindDnsSuffix = 4,
  // Any other adapter's address; also the host-name entries.
  addressKindOther = 8,
};

// Option bits of `getLocalAddresses`.
enum LocalAddressOption : std::uint32_t {
  // Also IPv6 addresses (IPv4 only otherwise).
  localAddressIpv6 = 0x2,
  // Add the host name as an entry of kind 8.
  localAddressHostName = 0x4,
  // Add the host name followed by ".local" as an entry of kind 8.
  localAddressHostNameLocal = 0x8,
  // Also the addresses of loopback adapters.
  localAddressLoopback = 0x10,
};

// One entry of the local-address list. Entries order by kind, then by the bytes of the text.
struct LocalAddress {
  std::uint32_t kind = 0;
  // Numeric address text, UTF-8.
  std::string address;

  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
  friend auto operator<=>(const LocalAddress&, const LocalAddress&) = default;
};

// One unicast address of an adapter, as the operating system reports it.
struct AdapterAddress {
  // True for IPv6, false for IPv4.
  bool ipv6 = false;
  // True for an address the system will drop again (temporary/transient); such addresses
  // are never listed.
  bool transient = false;
  // Numeric text of the address; empty when the system could not convert it.
  std::string text;
};

// One network adapter as the classification sees it. On Linux the DNS suffix and the
// description stay empty: interfaces carry neither, so kinds 2 and 4 do not arise there.
struct NetworkAdapter {
  std::string name;
  std::string dnsSuffix;
  std::string description;
  // Operationally up (administratively up and running).
  bool up = false;
  bool loopback = false;
  std::vector<AdapterAddress> addresses;
};

// The machine's host name as UTF-8; "unknown" when the system reports an empty one.
// Throws `std::system_error` when the system call fails.
std::string getHostName();

// The adapters of this machine with their unicast addresses (IPv6 ones only when asked).
// A failing query is logged where it says why and yields an empty list; it never throws.
std::vector<NetworkAdapter> listNetworkAdapters(bool includeIpv6);

// The classification under `getLocalAddresses`, given the adapters and a source of the host
// name (called only when a host-name entry is asked for). The result holds no duplicates and
// is sorted by kind, then by the bytes of the address text.
std::vector<LocalAddress> classifyLocalAddresses(const std::vector<NetworkAdapter>& adapters,
                                                 std::uint32_t kinds, std::uint32_t options,
                                                 const std::function<std::string()>& hostName);

// The local addresses whose kind is in `kinds` (an OR of `AddressKind`), with the
// `LocalAddressOption` bits in `options`. Never throws for a failing adapter query; the
// host-name entries may throw as `getHostName` does.
std::vector<LocalAddress> getLocalAddresses(std::uint32_t kinds, std::uint32_t options);

}  // namespace orvane
