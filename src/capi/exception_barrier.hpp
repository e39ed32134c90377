#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capi/connection_proxy.hpp"
#include "orvane/vqapi.h"

// The edge between the C callers and the library: every exception becomes a result code and
// its message text, and nothing else leaves an export.

namespace orvane {

// Runs `work` and returns 0, or the code of what it threw: the exception's own code for the
// VQException family, 0x8002 for std::bad_alloc, 0x8000 for anything else. The message
// ("Unknown error" for a throw that is no std::exception) goes to `message` when given. Every
// exception but a ClientException is logged at error severity with its diagnostic text.
// Never throws.
::VQResult_enum callWithExceptionBarrier(const std::function<void()>& work, std::string* message) noexcept;

namespace detail {

// The handle's slot for an object of type T (chosen by the type of the null pointer).
inline std::unique_ptr<ApiSession>& handleObject(VQConnectionProxy& handle, ApiSession*) { return handle.session; }
inline std::unique_ptr<CoreDefaultDeviceConnectivity>& handleObject(VQConnectionProxy& handle,
                                                                     CoreDefaultDeviceConnectivity*) {
  return handle.connectivity;
}

}  // namespace detail

// Runs `work` on the handle's T (made on first use) through callWithExceptionBarrier, under the
// handle's lock. An invalid handle gives 0x800C and runs nothing. With `storeError` the message
// (empty on success) becomes the handle's last error.
template <class T, class Work>
::VQResult_enum apiExceptionBarrier(VQConnectionProxy* handle, Work work, bool storeError) noexcept {
  if (validProxyOrNull(handle) == nullptr) return ::VQ_ERROR_CONNECTION;
  std::string message;
  ::VQResult_enum code = ::VQ_ERROR_GENERAL;
  try {
    const std::lock_guard<std::recursive_mutex> lock(handle->mutex);
    code = callWithExceptionBarrier(
        [&] {
          std::unique_ptr<T>& object = detail::handleObject(*handle, static_cast<T*>(nullptr));
          if (!object) object = std::make_unique<T>();
          work(*object);
        },
        &message);
    if (storeError) handle->setLastError(message);
  } catch (...) {
    return ::VQ_ERROR_GENERAL;  // the lock could not be taken
  }
  return code;
}

}  // namespace orvane
