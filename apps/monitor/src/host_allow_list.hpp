#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which names a browser may have used to reach the monitor. A page of a foreign site that
// makes its own name resolve to this machine (DNS rebinding) sends its own name as Host and
// as Origin; the Host check refuses it where the Origin check alone cannot.

namespace orvane::brevixmon {

class HostAllowList {
 public:
  // The loopback names only: "localhost", 127.0.0.1 and ::1.
  HostAllowList();

  // Adds a host name or address (without port; an IPv6 address with or without brackets).
  // Names compare without regard to ASCII case; a trailing dot is ignored. Wildcard listen
  // addresses ("0.0.0.0", "::", empty) add nothing.
  void add(std::string_view host);

  // The loopback names, `listenAddress`, the machine's own names and addresses and `extra`.
  static HostAllowList forServer(std::string_view listenAddress, const std::vector<std::string>& extra);

  // True when the value of a Host header ("name", "name:port", "[v6]:port") names an allowed
  // host. A missing or malformed value is not allowed.
  bool allows(std::string_view hostHeader) const;

 private:
  std::vector<std::string> hosts_;
};

// The host part of a Host header value, IPv6 brackets removed; empty when malformed.
std::string_view hostOfHostHeader(std::string_view hostHeader);

}  // namespace orvane::brevixmon
