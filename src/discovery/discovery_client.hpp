#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery_messages.hpp"

namespace orvane {

// Finds data servers and their devices: one discovery run sends a request from every local
// IPv4 address to each discovery port (to the group address, or to 127.0.0.1 from a loopback
// address), listens for the whole time-out, then reads the answers into two result lists.
//
// A caller must know: a run blocks the calling thread for its full time-out; answers do not
// end it early. Runs of one client must not overlap (it takes no lock). Each run uses new
// sockets and a new request id, so a late answer to one run never reaches the next.
class DiscoveryClient {
 public:
  // `kinds`: the local-address kinds to send from (AddressKind bits; 15 for all). `ports`:
  // the destination ports, in sending order. `multicastTtl`: applied to the sockets when
  // above 1. Reads the host name and opens the system's random generator; throws the random
  // generator's entropy error when it cannot be opened.
  DiscoveryClient(std::uint32_t kinds, std::vector<std::uint16_t> ports, int multicastTtl);
  ~DiscoveryClient();
  DiscoveryClient(const DiscoveryClient&) = delete;
  DiscoveryClient& operator=(const DiscoveryClient&) = delete;

  // One run with a request of these section flags (kDiscoverDevices, kDiscoverServers) and
  // identifier lists; replaces both result lists. Without a local address it logs "No local
  // adresses to discover on" and leaves the lists as they were. Failures of single sockets
  // are logged and cost only that socket; an unreadable local address text or a failing
  // random generator throws.
  void discover(std::uint32_t flags, const std::vector<std::string>& devices,
                const std::vector<std::string>& servers, std::chrono::milliseconds timeout);

  // A run without identifiers.
  void discoverAll(std::uint32_t flags = kDiscoverServers,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // A run asking for the server records about one device (flags kDiscoverServers).
  void discoverDevice(const std::string& device, std::chrono::milliseconds timeout);

  // The results of the last run. Loopback answers (a local data server) come first.
  const std::vector<DeviceRecord>& devices() const noexcept;
  const std::vector<ServerRecord>& servers() const noexcept;

  // The host name, "-" and a fresh random version-4 UUID in lower-case text form.
  std::string makeRequestId();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
