#include "foundation/network.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "foundation/logging.hpp"

namespace orvane {

namespace {

constexpr std::string_view kUsbLinkSuffix = "usb_local";
constexpr std::string_view kUsbLinkDescription = "RNDIS";

std::uint32_t classify(const NetworkAdapter& adapter) {
  if (adapter.dnsSuffix == kUsbLinkSuffix &&
      adapter.description.find(kUsbLinkDescription) != std::string::npos) {
    return addressKindUsbLink;
  }
  if (!adapter.dnsSuffix.empty()) return addressKindDnsSuffix;
  return adapter.loopback ? addressKindLoopback : addressKindOther;
}

struct InterfaceListDeleter {
  void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

std::string numericAddressText(const sockaddr* address) {
  const socklen_t length =
      address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::array<char, NI_MAXHOST> text{};
  if (getnameinfo(address, length, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return {};
  }
  return text.data();
}

}  // namespace

std::string getHostName() {
  std::array<char, 1024> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) {
    throw std::system_error(errno, std::system_category(), "gethostname");
  }
  // Linux host names are bytes the kernel keeps as given; they are taken as UTF-8 unchanged.
  std::string result(name.data());
  if (result.empty()) return "unknown";
  return result;
}

std::vector<NetworkAdapter> listNetworkAdapters(bool includeIpv6) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    if (errno == ENOMEM) {
      ORVANE_LOG(error) << "Memory allocation failed for IP_ADAPTER_ADDRESSES struct";
    }
    return {};
  }
  const std::unique_ptr<ifaddrs, InterfaceListDeleter> list(raw);

  std::vector<NetworkAdapter> adapters;
  std::map<std::string, std::size_t, std::less<>> indexByName;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto [position, inserted] = indexByName.try_emplace(entry->ifa_name, adapters.size());
    if (inserted) {
      NetworkAdapter& adapter = adapters.emplace_back();
      adapter.name = entry->ifa_name;
      adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
      adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    }
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr) continue;
    const bool ipv6 = address->sa_family == AF_INET6;
    if (address->sa_family != AF_INET && !(ipv6 && includeIpv6)) continue;
    adapters[position->second].addresses.push_back({ipv6, false, numericAddressText(address)});
  }
  return adapters;
}

std::vector<LocalAddress> classifyLocalAddresses(const std::vector<NetworkAdapter>& adapters,
                                                 std::uint32_t kinds, std::uint32_t options,
                                                 const std::function<std::string()>& hostName) {
  const bool includeIpv6 = (options & localAddressIpv6) != 0;
  const bool includeLoopback = (options & localAddressLoopback) != 0;
  std::set<LocalAddress> entries;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up) continue;
    if (adapter.loopback && !includeLoopback) continue;
    const std::uint32_t kind = classify(adapter);
    for (const AdapterAddress& address : adapter.addresses) {
      if (address.transient) continue;
      if (address.ipv6 && !includeIpv6) continue;
      if (address.text.empty()) {
        ORVANE_LOG(error) << "Failed to convert address";
        continue;
      }
      if ((kind & kinds) != 0) entries.insert({kind, address.text});
    }
  }
  if ((kinds & addressKindOther) != 0 && hostName) {
    if ((options & localAddressHostName) != 0) entries.insert({addressKindOther, hostName()});
    if ((options & localAddressHostNameLocal) != 0) {
      entries.insert({addressKindOther, hostName() + ".local"});
    }
  }
  return {entries.begin(), entries.end()};
}

std::vector<LocalAddress> getLocalAddresses(std::uint32_t kinds, std::uint32_t options) {
  return classifyLocalAddresses(listNetworkAdapters((options & localAddressIpv6) != 0), kinds,
                                options, getHostName);
}

}  // namespace orvane
