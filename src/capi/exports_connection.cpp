// Connection to a data server, devices, subscriptions, polling and listings.

#include <cstring>

#include "capi/export_support.hpp"
#include "capi/text_conversion.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

using orvane::ApiSession;
using orvane::capi::sessionCall;

namespace {

const char* const kImplementationName = "vqAPI_Core";

std::string textOrEmpty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Connects the handle's session; a failure discards the session, so the next call starts anew.
VQResult_enum connectSession(VQConnectionProxy* handle, const char* host, uint16_t port, VQAPIVersion_enum level) {
  const auto lock = orvane::lockProxy(handle);
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) {
    s.connect(host, port, static_cast<orvane::VQAPIVersion_enum>(level));
  });
  if (code != VQ_SUCCESS && orvane::validProxyOrNull(handle) != nullptr) handle->session.reset();
  return code;
}

}  // namespace

extern "C" {

VQResult_enum vqAPIConnect(VQConnectionProxy* handle, const char* host, uint16_t port) {
  if (host == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return connectSession(handle, host, port, VQ_API_LEVEL1);
}

VQResult_enum vqAPIConnectEx(VQConnectionProxy* handle, const char* host, uint16_t port, VQAPIVersion_enum level,
                             const char* implementation) {
  if (host == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  if (implementation != nullptr && std::strcmp(implementation, kImplementationName) != 0) {
    return VQ_ERROR_CONNECTION;
  }
  return connectSession(handle, host, port, level);
}

VQResult_enum vqAPIDisconnect(VQConnectionProxy* handle) {
  return sessionCall(handle, [&](ApiSession& s) { s.disconnect(); });
}

VQResult_enum vqAPIGetConnectionAPILevel(VQConnectionProxy* handle, VQAPIVersion_enum* level) {
  if (level == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  orvane::VQAPIVersion_enum result = orvane::VQ_API_LEVEL0;
  const VQResult_enum code =
      sessionCall(handle, [&](ApiSession& s) { result = s.client().getConnectionApiLevel(); });
  if (code == VQ_SUCCESS) *level = static_cast<VQAPIVersion_enum>(result);
  return code;
}

VQResult_enum vqAPIConnectDevice(VQConnectionProxy* handle, const char* deviceSerial, const char* interfaceName,
                                 const char* parameters) {
  if (deviceSerial == nullptr || interfaceName == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) {
    s.client().connectDevice(deviceSerial, interfaceName, textOrEmpty(parameters));
  });
}

VQResult_enum vqAPIDisconnectDevice(VQConnectionProxy* handle, const char* deviceSerial) {
  return sessionCall(handle, [&](ApiSession& s) { s.client().disconnectDevice(textOrEmpty(deviceSerial)); });
}

VQResult_enum vqAPIEchoDevice(VQConnectionProxy* handle, const char* deviceSerial) {
  if (deviceSerial == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().echoDevice(deviceSerial); });
}

VQResult_enum vqAPISync(VQConnectionProxy* handle) {
  return sessionCall(handle, [&](ApiSession& s) { s.client().sync(); });
}

VQResult_enum vqAPIUpdateDevices(VQConnectionProxy* handle) {
  return sessionCall(handle, [&](ApiSession& s) { s.client().updateDevices(); });
}

VQResult_enum vqAPISubscribe(VQConnectionProxy* handle, const char* path) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().subscribe(path); });
}

VQResult_enum vqAPIUnSubscribe(VQConnectionProxy* handle, const char* path) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().unsubscribe(path); });
}

VQResult_enum vqAPIAsyncSubscribe(VQConnectionProxy* handle, const char* path, uint32_t tag) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().asyncSubscribe(path, tag); });
}

VQResult_enum vqAPIAsyncUnSubscribe(VQConnectionProxy* handle, const char* path, uint32_t tag) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().asyncUnsubscribe(path, tag); });
}

VQResult_enum vqAPIGetValueAsPollData(VQConnectionProxy* handle, const char* path) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().getAsEvent(path); });
}

VQResult_enum vqAPIAsyncGetValueAsPollData(VQConnectionProxy* handle, const char* path, uint32_t tag) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().asyncGetAsEvent(path, tag); });
}

VQResult_enum vqAPIPollDataEx(VQConnectionProxy* handle, VQEvent* event, uint32_t timeoutMs) {
  if (event == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  // The caller's record has the library's layout (both pinned by static assertions).
  auto& target = *reinterpret_cast<orvane::VQEvent*>(event);
  return sessionCall(handle, [&](ApiSession& s) { s.pollEvent(target, timeoutMs); });
}

VQResult_enum vqAPIListNodes(VQConnectionProxy* handle, const char* pathExpression, char* buffer,
                             uint32_t bufferSize, uint32_t flags) {
  if (pathExpression == nullptr || buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string text;
  const VQResult_enum code = sessionCall(
      handle, [&](ApiSession& s) { text = orvane::capi::joinLines(s.listNodes(pathExpression, flags)); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyListText(text, buffer, bufferSize) ? VQ_SUCCESS : VQ_ERROR_LENGTH;
}

VQResult_enum vqAPIListNodesJSON(VQConnectionProxy* handle, const char* pathExpression, char* buffer,
                                 uint32_t bufferSize, uint32_t flags) {
  if (pathExpression == nullptr || buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string text;
  const VQResult_enum code =
      sessionCall(handle, [&](ApiSession& s) { text = s.listNodesJson(pathExpression, flags); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyListText(text, buffer, bufferSize) ? VQ_SUCCESS : VQ_ERROR_LENGTH;
}

}  // extern "C"
