// The handle's life and the error texts.

#include <new>

#include "capi/connection_proxy.hpp"
#include "capi/exception_barrier.hpp"
#include "foundation/result_codes.hpp"
#include "orvane/vqapi.h"

extern "C" {

VQResult_enum vqAPIInit(VQConnectionProxy** handle) {
  if (handle == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  auto* proxy = new (std::nothrow) VQConnectionProxy();
  if (proxy == nullptr) return VQ_ERROR_MALLOC;
  *handle = proxy;
  return VQ_SUCCESS;
}

VQResult_enum vqAPIDestroy(VQConnectionProxy* handle) {
  if (orvane::validProxyOrNull(handle) == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  {
    // Waits for a call still running on another thread; the caller promised no later ones.
    const std::lock_guard<std::recursive_mutex> lock(handle->mutex);
    handle->tag = 0;
  }
  delete handle;
  return VQ_SUCCESS;
}

VQResult_enum vqAPIGetError(VQResult_enum code, const char** message, int32_t* severity) {
  if (message == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return orvane::callWithExceptionBarrier(
      [&] {
        *message = orvane::getResultCodeMessage(static_cast<std::int32_t>(code)).c_str();
        if (severity != nullptr) {
          *severity = static_cast<int32_t>(orvane::getResultCodeSeverity(static_cast<std::uint32_t>(code)));
        }
      },
      nullptr);
}

VQResult_enum vqAPIGetLastError(VQConnectionProxy* handle, char* buffer, uint32_t size) {
  if (buffer == nullptr || orvane::validProxyOrNull(handle) == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  const auto lock = orvane::lockProxy(handle);
  return orvane::callWithExceptionBarrier([&] { handle->getLastError(buffer, size); }, nullptr);
}

}  // extern "C"
