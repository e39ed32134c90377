#include "host_allow_list.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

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
  for (const std::string& host : extra) list.add(host);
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

bool HostAllowList::allows(std::string_view hostHeader) const {
  const std::string_view host = hostOfHostHeader(hostHeader);
  if (host.empty()) return false;
  const std::string name = normalised(host);
  return std::find(hosts_.begin(), hosts_.end(), name) != hosts_.end();
}

}  // namespace orvane::brevixmon
