#include "host_allow_list.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>

#include "foundation/logging.hpp"
#include "foundation/network.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::brevixmon {
namespace {

std::string normalised(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return toLowerAscii(host);
}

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

// An IPv6 address other than the unspecified one, "::", which names no host.
bool isIpv6HostAddress(std::string_view text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1 && !IN6_IS_ADDR_UNSPECIFIED(&address);
}

// How a host is named in a Host header: an IPv6 address in brackets.
std::string asInHostHeader(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

HostAllowList::HostAllowList() : hosts_{"localhost", "127.0.0.1", "::1"} {}

void HostAllowList::add(std::string_view host) {
  std::string name = normalised(host);
  if (name.empty() || name == "0.0.0.0" || name == "::") return;
  if (std::find(hosts_.begin(), hosts_.end(), name) == hosts_.end()) hosts_.push_back(std::move(name));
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
  std::ostringstream names;
  for (const std::string& value : extra) {
    const std::optional<std::string> host = allowedHostOf(value);
    if (!host) throw std::invalid_argument("The allowed host '" + value + "' is not a host name or address.");
    list.add(*host);
    names << (names.tellp() > 0 ? ", " : "") << asInHostHeader(*host);
  }
  ORVANE_LOG(status) << "Allowed host names besides the server's own, on any port: " << names.str() << ".";
  return list;
}

std::string_view hostOfHostHeader(std::string_view value) {
  if (value.empty()) return {};
  if (value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return {};
    return value.substr(1, close - 1);
  }
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return value;
  if (!isPort(value.substr(colon + 1))) return {};
  return value.substr(0, colon);
}

std::optional<std::string> allowedHostOf(std::string_view value) {
  if (value.starts_with('[')) {
    const std::string_view address = hostOfHostHeader(value);
    if (!isIpv6HostAddress(address)) return std::nullopt;
    return normalised(address);
  }
  if (std::count(value.begin(), value.end(), ':') > 1) {
    if (!isIpv6HostAddress(value)) return std::nullopt;
    return normalised(value);
  }
  const std::string_view name = hostOfHostHeader(value);
  if (!isHostName(name)) return std::nullopt;
  std::string host = normalised(name);
  if (host == "0.0.0.0") return std::nullopt;
  return host;
}

bool HostAllowList::allows(std::string_view hostHeader) const {
  const std::string_view host = hostOfHostHeader(hostHeader);
  if (host.empty()) return false;
  const std::string name = normalised(host);
  return std::find(hosts_.begin(), hosts_.end(), name) != hosts_.end();
}

}  // namespace orvane::brevixmon
