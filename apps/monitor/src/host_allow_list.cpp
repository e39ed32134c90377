#include "host_allow_list.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>

#include "foundation/logging.hpp"
#include "foundation/network.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::brevixmon {
namespace {

std::optional<in6_addr> ipv6AddressOf(std::string_view text) {
  in6_addr address{};
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (::inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return address;
}

// An IPv6 address as a URL holds it, and so as browsers and curl send it in Host: eight pieces in
// lower-case hex without leading zeros, the first of the longest runs of two or more zero pieces
// written "::", and never a dotted IPv4 tail (the C library writes "::ffff:1.2.3.4" where a
// browser sends "[::ffff:102:304]").
std::string ipv6Text(const in6_addr& address) {
  constexpr int kPieces = 8;
  std::array<unsigned, kPieces> pieces{};
  for (int i = 0; i < kPieces; ++i) {
    pieces[i] = (static_cast<unsigned>(address.s6_addr[2 * i]) << 8) | address.s6_addr[2 * i + 1];
  }
  int runStart = -1;
  int runLength = 1;
  for (int i = 0; i < kPieces;) {
    int length = 0;
    while (i + length < kPieces && pieces[i + length] == 0) ++length;
    if (length > runLength) {
      runStart = i;
      runLength = length;
    }
    i += std::max(length, 1);
  }
  std::ostringstream text;
  text << std::hex;
  for (int i = 0; i < kPieces; ++i) {
    if (i == runStart) {
      text << (i == 0 ? "::" : ":");
      i += runLength - 1;
      continue;
    }
    text << pieces[i] << (i + 1 < kPieces ? ":" : "");
  }
  return text.str();
}

// A host as the Host check compares it, brackets removed: an IPv6 address in the form `ipv6Text`
// gives it, whatever its spelling; a name in lower case without a trailing dot. Nothing for a
// value with a colon that is no IPv6 address.
std::optional<std::string> comparable(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.find(':') != std::string_view::npos) {
    const std::optional<in6_addr> address = ipv6AddressOf(host);
    if (!address) return std::nullopt;
    return ipv6Text(*address);
  }
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return toLowerAscii(host);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= 65535;
}

// Labels of letters, digits, hyphens and underscores (RFC 1123 has no underscore, but hosts
// files and browsers take it); one trailing dot marks a fully qualified name.
bool isHostName(std::string_view name) {
  constexpr std::size_t kMaxLabel = 63;
  constexpr std::size_t kMaxName = 253;
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxName) return false;
  const auto isLabelCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return c == '.' || isLabelCharacter(c); })) return false;
  const std::vector<std::string_view> labels = splitAt(name, '.');
  return std::none_of(labels.begin(), labels.end(),
                      [](std::string_view label) { return label.empty() || label.size() > kMaxLabel; });
}

// A name whose last label is a number, in decimal or "0x" hex, is an IPv4 address to a browser,
// which reads "10.1", "0x0a.0.0.5" or "10.0.0.010" as other spellings of a dotted address (and
// sends that) and refuses "256.1.1.1" or "1.2.3.4.5" as no address at all.
bool endsInANumber(std::string_view name) {
  const std::string_view last = name.substr(name.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), isDigit)) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) && std::all_of(last.begin() + 2, last.end(), isHexDigit);
}

// An IPv4 address as clients send it: four decimal numbers 0 to 255 without leading zeros, the
// only form the C library's address parser takes.
bool isDottedQuad(std::string_view text) {
  in_addr address{};
  return text.find('\0') == std::string_view::npos && ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// Four decimal numbers, one of which has a leading zero ("192.168.001.010").
bool hasLeadingZeros(std::string_view name) {
  const std::vector<std::string_view> labels = splitAt(name, '.');
  const auto decimal = [](std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), isDigit);
  };
  const auto leadingZero = [](std::string_view label) { return label.size() > 1 && label.front() == '0'; };
  return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), decimal) &&
         std::any_of(labels.begin(), labels.end(), leadingZero);
}

// What a Host value ("name", "name:port", "[v6]", "[v6]:port") is split into: the host, IPv6
// brackets removed, or why the value cannot be split.
struct HostAndPort {
  std::string_view host;
  const char* fault = nullptr;
};

constexpr const char* kEmpty =
    "an empty value names no host: give a host name or address, with or without a port (proxy.lab, "
    "proxy.lab:8080, [fe80::1]:8080)";
constexpr const char* kUrl = "a URL is no host: give the host alone, with or without its port (proxy.lab:8080)";
constexpr const char* kUserInformation = "give the host alone, without the user information before '@'";
constexpr const char* kPath = "a path is no part of a host: give the host alone (proxy.lab)";
constexpr const char* kWildcardName = "a wildcard names no host: give each name in an --allowed-host of its own";
constexpr const char* kNotAscii =
    "a host name is ASCII here: give an international name in its xn-- form, as browsers send it";
constexpr const char* kUnclosed = "the '[' of an IPv6 address has no ']'";
constexpr const char* kAfterBracket =
    "only a port may follow the ']' of an IPv6 address, after a colon ([fe80::1]:8080)";
constexpr const char* kPort = "a port is a decimal number 0 to 65535";
constexpr const char* kBrackets = "brackets hold an IPv6 address only: give a name or an IPv4 address without them";
constexpr const char* kBracketedNotIpv6 = "brackets hold an IPv6 address, and this is none";
constexpr const char* kNotIpv6 = "a value with two colons or more is taken for an IPv6 address, and this is none";
constexpr const char* kWildcardAddress = "a wildcard address names no host: give a name or an address of this machine";
constexpr const char* kHostName =
    "a host name is labels of letters, digits, '-' and '_', of 1 to 63 characters each and 253 in all, separated "
    "by dots";
constexpr const char* kLeadingZeros =
    "an IPv4 address is written without leading zeros, as browsers send it (a browser reads 010 as the octal "
    "number 8)";
constexpr const char* kIpv4 =
    "a name whose last label is a number is taken for an IPv4 address, which is four decimal numbers 0 to 255 "
    "(10.0.0.5)";

// A port follows the last colon of a name, and only a colon may follow the "]" of an IPv6
// address; a value that has no port is all host.
HostAndPort splitPort(std::string_view value) {
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return {{}, kUnclosed};
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {{}, kAfterBracket};
    if (!rest.empty() && !isPort(rest.substr(1))) return {{}, kPort};
    return {value.substr(1, close - 1)};
  }
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return {value};
  if (!isPort(value.substr(colon + 1))) return {{}, kPort};
  return {value.substr(0, colon)};
}

// How a host is named in a Host header: an IPv6 address in brackets.
std::string asInHostHeader(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

HostAllowList::HostAllowList() : hosts_{"localhost", "127.0.0.1", "::1"} {}

void HostAllowList::add(std::string_view host) {
  std::optional<std::string> name = comparable(host.substr(0, host.find('%')));
  if (!name || name->empty() || *name == "0.0.0.0" || *name == "::") return;
  if (std::find(hosts_.begin(), hosts_.end(), *name) == hosts_.end()) hosts_.push_back(std::move(*name));
}

HostAllowList HostAllowList::forServer(std::string_view listenAddress, const std::vector<std::string>& extra) {
  HostAllowList list;
  list.add(listenAddress);
  try {
    constexpr std::uint32_t kAllKinds = addressKindLoopback | addressKindUsbLink | addressKindDnsSuffix | addressKindOther;
    constexpr std::uint32_t kEveryName =
        localAddressIpv6 | localAddressHostName | localAddressHostNameLocal | localAddressLoopback;
    const auto local = getLocalAddresses(kAllKinds, kEveryName);
    for (const LocalAddress& address : local) list.add(address.address);
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "The machine's own names are not known (" << e.what()
                        << "); only the listen address, the loopback names and the allowed hosts are accepted.";
  }
  if (extra.empty()) return list;
  std::vector<std::string> added;
  for (const std::string& value : extra) {
    const std::optional<std::string> host = readAllowedHost(value).host;
    if (!host) throw std::invalid_argument("The allowed host '" + value + "' is not a host name or address.");
    list.add(*host);
    if (std::find(added.begin(), added.end(), *host) == added.end()) added.push_back(*host);
  }
  std::ostringstream names;
  for (const std::string& host : added) names << (names.tellp() > 0 ? ", " : "") << asInHostHeader(host);
  ORVANE_LOG(status) << "Allowed host names besides the server's own, on any port: " << names.str() << ".";
  return list;
}

std::string_view hostOfHostHeader(std::string_view value) {
  const HostAndPort parts = splitPort(value);
  return parts.fault != nullptr ? std::string_view() : parts.host;
}

AllowedHostReading readAllowedHost(std::string_view value) {
  const auto refused = [](std::string why) { return AllowedHostReading{std::nullopt, std::move(why)}; };
  if (value.empty()) return refused(kEmpty);
  if (value.find("://") != std::string_view::npos) return refused(kUrl);
  if (value.find('@') != std::string_view::npos) return refused(kUserInformation);
  if (value.find('/') != std::string_view::npos) return refused(kPath);
  if (value.find('*') != std::string_view::npos) return refused(kWildcardName);
  if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
    return refused(kNotAscii);
  }
  const bool bracketed = value.starts_with('[');
  const bool bare = !bracketed && std::count(value.begin(), value.end(), ':') > 1;
  const HostAndPort parts = bare ? HostAndPort{value} : splitPort(value);
  if (parts.fault != nullptr) return refused(parts.fault);
  if (bracketed || bare) {
    if (const auto zone = parts.host.find('%'); zone != std::string_view::npos) {
      // The value as it would be without its zone.
      const std::size_t from = static_cast<std::size_t>(parts.host.data() - value.data()) + zone;
      const std::size_t to = bracketed ? value.find(']') : value.size();
      const std::string withoutZone = std::string(value.substr(0, from)).append(value.substr(to));
      AllowedHostReading reading = readAllowedHost(withoutZone);
      if (!reading.host) return reading;
      return refused("an IPv6 address has no zone here, as clients leave it out of Host: give " + withoutZone);
    }
    const std::optional<in6_addr> address = ipv6AddressOf(parts.host);
    if (!address && !bracketed) return refused(kNotIpv6);
    if (!address) return refused(parts.host.find(':') == std::string_view::npos ? kBrackets : kBracketedNotIpv6);
    if (IN6_IS_ADDR_UNSPECIFIED(&*address)) return refused(kWildcardAddress);
    return {ipv6Text(*address), {}};
  }
  std::string_view name = parts.host;
  if (!isHostName(name)) return refused(kHostName);
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  if (!endsInANumber(name)) return {toLowerAscii(name), {}};
  if (!isDottedQuad(name)) return refused(hasLeadingZeros(name) ? kLeadingZeros : kIpv4);
  if (name == "0.0.0.0") return refused(kWildcardAddress);
  return {std::string(name), {}};
}

bool HostAllowList::allows(std::string_view hostHeader) const {
  const std::string_view host = hostOfHostHeader(hostHeader);
  if (host.empty()) return false;
  const std::optional<std::string> name = comparable(host);
  return name && std::find(hosts_.begin(), hosts_.end(), *name) != hosts_.end();
}

}  // namespace orvane::brevixmon
