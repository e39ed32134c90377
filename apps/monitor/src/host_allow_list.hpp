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
  // whose values are written as a user gives them (see `readAllowedHost`); logs the hosts that
  // `extra` adds, each once. Throws std::invalid_argument, naming the value, for a value of
  // `extra` that is not a host name or address.
  static HostAllowList forServer(std::string_view listenAddress, const std::vector<std::string>& extra);

  // True when the value of a Host header ("name", "name:port", "[v6]:port") names an allowed
  // host. A missing or malformed value is not allowed.
  bool allows(std::string_view hostHeader) const;

 private:
  std::vector<std::string> hosts_;
};

// The host part of a Host header value ("name", "name:port", "[v6]", "[v6]:port"), IPv6
// brackets removed; empty when malformed: after "]" nothing or ":" and a port may follow, and a
// port is a decimal number 0 to 65535.
std::string_view hostOfHostHeader(std::string_view hostHeader);

// A further allowed name, as a user writes it, read: the host it adds, in the form clients send it
// in Host, or why it adds none.
struct AllowedHostReading {
  std::optional<std::string> host;
  // Without a host: what is wrong with the value, and what to give instead.
  std::string refusal;
};

// Reads a further allowed name. The port is dropped: the name is allowed on every port, as the
// server's own names are; so is a trailing dot. The first row that fits decides:
//
// | value                                          | host, or the refusal                          |
// |------------------------------------------------|-----------------------------------------------|
// | empty                                          | "an empty value names no host: give a host    |
// |                                                | name or address, with or without a port       |
// |                                                | (proxy.lab, proxy.lab:8080, [fe80::1]:8080)"  |
// | with "://" ("http://proxy.lab/")               | "a URL is no host: give the host alone, with  |
// |                                                | or without its port (proxy.lab:8080)"         |
// | with "@" ("user@proxy.lab")                    | "give the host alone, without the user        |
// |                                                | information before '@'"                       |
// | with "/" ("proxy.lab/monitor")                 | "a path is no part of a host: give the host   |
// |                                                | alone (proxy.lab)"                            |
// | with "*" ("*.lab")                             | "a wildcard names no host: give each name in  |
// |                                                | an --allowed-host of its own"                 |
// | with a byte beyond ASCII ("bücher.lab")        | "a host name is ASCII here: give an           |
// |                                                | international name in its xn-- form, as       |
// |                                                | browsers send it"                             |
// | "[" without a "]" ("[::1")                     | "the '[' of an IPv6 address has no ']'"       |
// | "]" and then no ":" ("[::1]x80", "[::1]8080")  | "only a port may follow the ']' of an IPv6    |
// |                                                | address, after a colon ([fe80::1]:8080)"      |
// | a bad port ("proxy.lab:", "[::1]:x",           | "a port is a decimal number 0 to 65535"       |
// | "proxy.lab:65536")                             |                                               |
// | "[v6]", "[v6]:port", or two colons or more:    | the address as browsers and curl write it in  |
// | an IPv6 address other than "::"                | a URL: lower-case hex without leading zeros,  |
// |                                                | the first longest run of two or more zero     |
// |                                                | groups as "::", no dotted IPv4 tail           |
// |                                                | ("FD00:0:0::77" gives "fd00::77",             |
// |                                                | "::ffff:1.2.3.4" gives "::ffff:102:304")      |
// | such an address with a zone ("fe80::1%eth0")   | "an IPv6 address has no zone here, as clients |
// |                                                | leave it out of Host: give fe80::1" (the      |
// |                                                | value without its zone), or, when that is no  |
// |                                                | address either, the refusal of that value     |
// | brackets around no colon ("[10.1.2.3]")        | "brackets hold an IPv6 address only: give a   |
// |                                                | name or an IPv4 address without them"         |
// | brackets around no IPv6 address ("[1:2:3]")    | "brackets hold an IPv6 address, and this is   |
// |                                                | none"                                         |
// | two colons or more, no IPv6 address ("1:2:3")  | "a value with two colons or more is taken for |
// |                                                | an IPv6 address, and this is none"            |
// | "::" in any spelling, "0.0.0.0"                | "a wildcard address names no host: give a     |
// |                                                | name or an address of this machine"           |
// | "name": labels of letters, digits, '-' and     | the name in lower case                        |
// | '_', of 1 to 63 characters, 253 in all, whose  |                                               |
// | last label is no number                        |                                               |
// | any other "name"                               | "a host name is labels of letters, digits,    |
// | ("proxy..lab", "proxy lab")                    | '-' and '_', of 1 to 63 characters each and   |
// |                                                | 253 in all, separated by dots"                |
// | a name whose last label is a number (decimal,  | the address, when it is four decimal numbers  |
// | or hex after "0x"): an IPv4 address to a       | 0 to 255 without leading zeros ("10.0.0.5")   |
// | browser                                        |                                               |
// | four decimal numbers, one with a leading zero  | "an IPv4 address is written without leading   |
// | ("192.168.001.010")                            | zeros, as browsers send it (a browser reads   |
// |                                                | 010 as the octal number 8)"                   |
// | any other ("10.1", "0x0a.0.0.5", "256.1.1.1")  | "a name whose last label is a number is taken |
// |                                                | for an IPv4 address, which is four decimal    |
// |                                                | numbers 0 to 255 (10.0.0.5)"                  |
//
// A browser reads another spelling of an IPv4 address as the dotted form, which it sends instead,
// and refuses what is no address ("256.1.1.1", "1.2.3.4.5"); an international name it sends
// encoded, and an IPv6 address without its zone.
AllowedHostReading readAllowedHost(std::string_view value);

}  // namespace orvane::brevixmon
