// Discovery of instruments and data servers through the handle's connectivity object.

#include "capi/exception_barrier.hpp"
#include "capi/text_conversion.hpp"
#include "discovery/core_default_device_connectivity.hpp"
#include "foundation/text_utils.hpp"
#include "orvane/vqapi.h"

using orvane::CoreDefaultDeviceConnectivity;

namespace {

const char* const kDeviceIdKey = "reserved/deviceId";
const char* const kJsonKey = "reserved/json";

CoreDefaultDeviceConnectivity& connectivityOf(VQConnectionProxy& handle) {
  if (!handle.connectivity) handle.connectivity = std::make_unique<CoreDefaultDeviceConnectivity>();
  return *handle.connectivity;
}

// The cached answer for (device, key), or the look-up's answer kept under it. A look-up that
// throws leaves no entry, so a failure is never answered later as an empty success.
template <class LookUp>
const std::string& cachedAnswer(VQConnectionProxy& handle, const std::string& deviceId, const std::string& key,
                                LookUp lookUp) {
  VQConnectionProxy::DiscoveryKey cacheKey{orvane::toUpperAscii(deviceId), key};
  if (const auto found = handle.discoveryCache.find(cacheKey); found != handle.discoveryCache.end()) {
    return found->second;
  }
  std::string answer = lookUp(connectivityOf(handle));
  return handle.discoveryCache.emplace(std::move(cacheKey), std::move(answer)).first->second;
}

// Runs a direct discovery call under the handle's lock and stores its message as the last error.
template <class Work>
VQResult_enum discoveryCall(VQConnectionProxy* handle, Work work) {
  const auto lock = orvane::lockProxy(handle);
  std::string message;
  const VQResult_enum code = orvane::callWithExceptionBarrier([&] { work(*handle); }, &message);
  handle->setLastError(message);
  return code;
}

}  // namespace

extern "C" {

VQResult_enum vqAPIDiscoveryFind(VQConnectionProxy* handle, const char* address, const char** deviceId) {
  if (orvane::validProxyOrNull(handle) == nullptr || address == nullptr || deviceId == nullptr) {
    return VQ_ERROR_INVALID_ARGUMENT;
  }
  return discoveryCall(handle, [&](VQConnectionProxy& h) {
    h.discoveryCache.clear();
    std::string id = connectivityOf(h).find(address);
    VQConnectionProxy::DiscoveryKey key{id, kDeviceIdKey};
    *deviceId = h.discoveryCache.insert_or_assign(std::move(key), std::move(id)).first->second.c_str();
  });
}

VQResult_enum vqAPIDiscoveryGet(VQConnectionProxy* handle, const char* deviceId, const char** json) {
  if (orvane::validProxyOrNull(handle) == nullptr || deviceId == nullptr || json == nullptr) {
    return VQ_ERROR_INVALID_ARGUMENT;
  }
  return discoveryCall(handle, [&](VQConnectionProxy& h) {
    *json = cachedAnswer(h, deviceId, kJsonKey, [&](CoreDefaultDeviceConnectivity& c) {
              return c.getJson(deviceId);
            }).c_str();
  });
}

VQResult_enum vqAPIDiscoveryGetValueS(VQConnectionProxy* handle, const char* deviceId, const char* property,
                                      const char** value) {
  if (orvane::validProxyOrNull(handle) == nullptr || deviceId == nullptr || property == nullptr ||
      value == nullptr) {
    return VQ_ERROR_INVALID_ARGUMENT;
  }
  return discoveryCall(handle, [&](VQConnectionProxy& h) {
    *value = cachedAnswer(h, deviceId, property, [&](CoreDefaultDeviceConnectivity& c) {
               return c.getPropString(deviceId, property);
             }).c_str();
  });
}

VQResult_enum vqAPIDiscoveryGetValueI(VQConnectionProxy* handle, const char* deviceId, const char* property,
                                      int64_t* value) {
  if (deviceId == nullptr || property == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::int64_t result = 0;
  const VQResult_enum code = orvane::apiExceptionBarrier<CoreDefaultDeviceConnectivity>(
      handle, [&](CoreDefaultDeviceConnectivity& c) { result = c.getPropInteger(deviceId, property); }, true);
  if (code == VQ_SUCCESS) *value = result;
  return code;
}

VQResult_enum vqAPIDiscoveryFindAll(VQConnectionProxy* handle, char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string text;
  const VQResult_enum code = orvane::apiExceptionBarrier<CoreDefaultDeviceConnectivity>(
      handle, [&](CoreDefaultDeviceConnectivity& c) { text = orvane::capi::joinLines(c.findAll()); }, true);
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyListText(text, buffer, bufferSize) ? VQ_SUCCESS : VQ_ERROR_LENGTH;
}

}  // extern "C"
