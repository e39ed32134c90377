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
  // Names compare without regard to ASCII case; a trailing dot is ignored. An IPv6 address
  // compares as the address it is, whatever its spelling here or in Host, and its zone
  // ("%eth0"), which clients leave out of Host, is dropped. Wildcard listen addresses
  // ("0.0.0.0", "::", empty) add nothing.
  void add(std::string_view host);

  // The loopback names, `listenAddress`, the machine's own names and addresses and `extra`,
  // whose values are written as a user gives them (see `allowedHostOf`); logs the hosts that
  // `extra` adds, each once. Throws std::invalid_argument, naming the value, for a value of
  // `extra` that is not a host name or address.
  static HostAllowList forServer(std::string_view listenAddress, const std::vector<std::string>& extra);

  // True when the value of a Host header ("name", "name:port", "[v6]:port") names an allowed
  // host. A missing or malformed value is not allowed.
  bool allows(std::string_view hostHeader) const;

 private:
  std::vector<std::string> hosts_;
};

// The host part of a Host header value, IPv6 brackets removed; empty when malformed.
std::string_view hostOfHostHeader(std::string_view hostHeader);

// The host that a further allowed name, as a user writes it, adds, in the form clients send it
// in Host:
// - "[v6]" or "[v6]:port", or a bare "v6" (two colons or more, every group the address's): an
//   IPv6 address, given as browsers and curl write it in a URL: lower-case hex without leading
//   zeros, the first longest run of two or more zero groups as "::", no dotted IPv4 tail
//   ("FD00:0:0::77" gives "fd00::77", "::ffff:1.2.3.4" gives "::ffff:102:304");
// - "name" or "name:port" whose last label is a number (decimal, or hex after "0x"): an IPv4
//   address, which must be four decimal numbers 0 to 255 without leading zeros ("10.0.0.5");
//   another spelling ("10.1", "0x0a.0.0.5", "10.0.0.010") is refused, as browsers send the
//   dotted form instead, and so is what browsers refuse as no address ("256.1.1.1", "1.2.3.4.5");
// - any other "name" or "name:port": a host name of dot-separated labels of letters, digits, '-'
//   and '_', each of 1 to 63 characters, 253 in all, in lower case; an international name is
//   written encoded ("xn--..."), as browsers send it.
// The port is dropped: the name is allowed on every port, as the server's own names are; so is a
// trailing dot. Nothing for a value that is not a host name or address: empty, a URL
// ("http://proxy.lab/"), a path, user information ("user@proxy.lab"), a bad port
// ("proxy.lab:http"), an IPv6 address with a zone ("%eth0", which clients leave out of Host);
// nor for a wildcard address ("0.0.0.0", "::"), which names no host and which `add` passes over.
std::optional<std::string> allowedHostOf(std::string_view value);

}  // namespace orvane::brevixmon
