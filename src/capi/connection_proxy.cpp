#include "capi/connection_proxy.hpp"

#include <cstring>
#include <functional>

#include "capi/api_session.hpp"
#include "discovery/core_default_device_connectivity.hpp"
#include "foundation/exceptions.hpp"

VQConnectionProxy::VQConnectionProxy() = default;

VQConnectionProxy::~VQConnectionProxy() {
  // The order of release: the tag first, so the record is never taken for alive while it is
  // being torn down; the session last, as it may take a while to end its connection.
  tag = 0;
  discoveryCache.clear();
  lastError.clear();
  lastError.shrink_to_fit();
  connectivity.reset();
  session.reset();
}

void VQConnectionProxy::setLastError(const std::string& text) noexcept {
  try {
    lastError = text;
  } catch (...) {
    // Out of memory: the previous text stays.
  }
}

void VQConnectionProxy::getLastError(char* buffer, std::uint32_t size) const {
  if (lastError.size() >= size) ORVANE_THROW(orvane::ApiLengthException());
  std::memcpy(buffer, lastError.c_str(), lastError.size() + 1);
}

std::size_t VQConnectionProxy::DiscoveryKeyHash::operator()(const DiscoveryKey& k) const noexcept {
  const std::size_t a = std::hash<std::string>{}(k.deviceId);
  return a ^ (std::hash<std::string>{}(k.key) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

namespace orvane {

VQConnectionProxy* validProxyOrNull(VQConnectionProxy* handle) noexcept {
  return handle != nullptr && handle->tag == VQConnectionProxy::kLiveTag ? handle : nullptr;
}

std::unique_lock<std::recursive_mutex> lockProxy(VQConnectionProxy* handle) {
  if (validProxyOrNull(handle) == nullptr) return {};
  return std::unique_lock<std::recursive_mutex>(handle->mutex);
}

}  // namespace orvane
