#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "orvane/vqapi.h"

namespace orvane {
class ApiSession;
class CoreDefaultDeviceConnectivity;
}  // namespace orvane

// The record behind a C connection handle: the objects made on first use (the session for node
// and connection calls, the connectivity object for discovery), the message of the last call
// and the discovery texts handed out to the caller.
//
// What a caller must know: the handle is valid while its tag holds kLiveTag; every export locks
// `mutex` for as long as it touches the record, so calls on one handle never overlap.
struct VQConnectionProxy {
  static constexpr std::uint32_t kLiveTag = 0x6d41c7c3;

  VQConnectionProxy();
  ~VQConnectionProxy();
  VQConnectionProxy(const VQConnectionProxy&) = delete;
  VQConnectionProxy& operator=(const VQConnectionProxy&) = delete;

  // Replaces the last-error text; running out of memory keeps the old text.
  void setLastError(const std::string& text) noexcept;

  // Copies the last-error text with its terminator into `buffer` of `size` bytes. A text as
  // long as the buffer or longer throws ApiLengthException and copies nothing.
  void getLastError(char* buffer, std::uint32_t size) const;

  // A discovery answer kept for the caller: per device id and key, so one device is never
  // answered with another's texts.
  struct DiscoveryKey {
    std::string deviceId;
    std::string key;
    bool operator==(const DiscoveryKey&) const = default;
  };
  struct DiscoveryKeyHash {
    std::size_t operator()(const DiscoveryKey& k) const noexcept;
  };

  std::uint32_t tag = kLiveTag;
  std::unique_ptr<orvane::ApiSession> session;
  std::unique_ptr<orvane::CoreDefaultDeviceConnectivity> connectivity;
  std::string lastError;
  std::unordered_map<DiscoveryKey, std::string, DiscoveryKeyHash> discoveryCache;
  // Serialises the calls on this handle. Recursive: an export holds it around a barrier that
  // takes it again.
  std::recursive_mutex mutex;
};

namespace orvane {

// The handle when it is not null and alive, else null.
VQConnectionProxy* validProxyOrNull(VQConnectionProxy* handle) noexcept;

// Holds the lock of a valid handle; holds nothing for an invalid one.
std::unique_lock<std::recursive_mutex> lockProxy(VQConnectionProxy* handle);

}  // namespace orvane
