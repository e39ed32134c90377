#pragma once

#include <optional>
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

  // The loopback names, `listenAddress`, the machine's own names and addresses and `extra`,
  // whose values are written as a user gives them (see `allowedHostOf`); logs the hosts that
  // `extra` adds. Throws std::invalid_argument, naming the value, for a value of `extra` that is
  // not a host name or address.
  static HostAllowList forServer(std::string_view listenAddress, const std::vector<std::string>& extra);

  // True when the value of a Host header ("name", "name:port", "[v6]:port") names an allowed
  // host. A missing or malformed value is not allowed.
  bool allows(std::string_view hostHeader) const;

 private:
  std::vector<std::string> hosts_;
};

// The host part of a Host header value, IPv6 brackets removed; empty when malformed.
std::string_view hostOfHostHeader(std::string_view hostHeader);

// The host that a further allowed name, as a user writes it, adds: a host name or an IPv4
// address ("proxy.lab", "10.0.0.5"), either optionally with a port ("proxy.lab:8080"), or an
// IPv6 address bare ("::1") or in brackets, optionally with a port ("[fe80::1]:8080"). The port
// is dropped: the name is allowed on every port, as the server's own names are. The host comes
// in lower case and without a trailing dot, as `add` takes it. Nothing for a value that is not a
// host name or address: empty, a URL ("http://proxy.lab/"), a path, user information
// ("user@proxy.lab"), a bad port ("proxy.lab:http"); nor for a wildcard address ("0.0.0.0",
// "::"), which names no host and which `add` passes over. A host name is made of dot-separated
// labels of letters, digits, '-' and '_', each of 1 to 63 characters, 253 in all; an
// international name is written encoded ("xn--..."), as browsers send it. An IPv6 address has
// no zone ("%eth0"): clients leave it out of Host.
std::optional<std::string> allowedHostOf(std::string_view value);

}  // namespace orvane::brevixmon
