#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What a device address typed by a user says, and, once discovery attached a device to it,
// what discovery learned about that device.
//
// A caller must know: only the fields whose flag is set hold anything; `serial` is valid
// under `serialKnown`, `host` under `hostKnown`, `port` under `portGiven`, `family` under
// `familyKnown`, and the discovered fields under `discovered`.
struct ParsedDeviceAddress {
  // Bits of `flags`.
  static constexpr std::uint32_t familyKnown = 1;
  static constexpr std::uint32_t serialKnown = 2;
  static constexpr std::uint32_t hostKnown = 4;
  static constexpr std::uint32_t portGiven = 8;
  static constexpr std::uint32_t discovered = 16;

  std::uint32_t flags = 0;
  // A device-family flag (DeviceFamily: VRN 1, KEX 2, PZ 4, ...).
  std::uint32_t family = 0;
  std::string deviceType;
  // The number after "dev".
  std::uint32_t serial = 0;
  // Host name or address that serves the device.
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusFlags = 0;
  std::vector<std::string> options;
  std::string serverVersion;
  std::uint32_t minClientRev = 0;
  std::uint32_t firmwareRev = 0;
  std::uint32_t minServRev = 0;

  bool has(std::uint32_t flag) const noexcept { return (flags & flag) != 0; }
};

// Parses an address of one of three forms, tried in this order and always matched whole:
//   - a numeric IPv4 address with a port ("192.168.1.20:8004"): host and port;
//   - a device name, "dev" and a serial, with an optional family prefix ("pz-", "korax-",
//     "vrn-", "trv-", "holva-", "trvacc-", "blx-", "kex-"), an optional domain (".local",
//     prefixed names only) and an optional port, letter case ignored ("DEV8123",
//     "pz-dev3456.local:8004"): serial and family (from the prefix, else from the serial's
//     range), host when a domain is given;
//   - any other host name with an optional port ("myhost:8010"): host as typed.
// Throws VQAPIException with code 0x801B: "Plain IP should be provided with explicit port
// number." for an IP address without a port; "Use prefixed device name (e.g. 'pz-devNNN') in
// hostname context." for a domain without a prefix; "No valid device serial string." when no
// form matches, the empty text and an IP address with a number above 255 included. A serial
// above 4294967295 or a port above 65535 throws boost::bad_lexical_cast with its own text.
// Safe to call from several threads at once.
ParsedDeviceAddress parseDeviceAddress(std::string_view address);

}  // namespace orvane
