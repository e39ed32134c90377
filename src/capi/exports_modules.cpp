// Module functions: create modules by type name, drive them by handle, read their parameters
// and walk their results as module events.

#include <algorithm>
#include <cstring>
#include <string>

#include "capi/export_support.hpp"
#include "capi/text_conversion.hpp"

using orvane::ApiSession;
using orvane::capi::sessionCall;

extern "C" {

// ---- Life cycle ----

VQResult_enum vqAPIModCreate(VQConnectionProxy* handle, uint64_t* module, const char* typeName) {
  if (module == nullptr || typeName == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::uint64_t created = 0;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { created = s.createModule(typeName); });
  if (code == VQ_SUCCESS) *module = created;
  return code;
}

VQResult_enum vqAPIModClear(VQConnectionProxy* handle, uint64_t module) {
  return sessionCall(handle, [&](ApiSession& s) { s.clearModule(module); });
}

VQResult_enum vqAPIModExecute(VQConnectionProxy* handle, uint64_t module) {
  return sessionCall(handle, [&](ApiSession& s) { s.executeModule(module); });
}

VQResult_enum vqAPIModTrigger(VQConnectionProxy* handle, uint64_t module) {
  return sessionCall(handle, [&](ApiSession& s) { s.triggerModule(module); });
}

VQResult_enum vqAPIModFinish(VQConnectionProxy* handle, uint64_t module) {
  return sessionCall(handle, [&](ApiSession& s) { s.finishModule(module); });
}

VQResult_enum vqAPIModFinished(VQConnectionProxy* handle, uint64_t module, int64_t* finished) {
  if (finished == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  bool result = false;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.isModuleFinished(module); });
  if (code == VQ_SUCCESS) *finished = result ? 1 : 0;
  return code;
}

VQResult_enum vqAPIModProgress(VQConnectionProxy* handle, uint64_t module, double* progress) {
  if (progress == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  double result = 0;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.getModuleProgress(module); });
  if (code == VQ_SUCCESS) *progress = result;
  return code;
}

VQResult_enum vqAPIModRead(VQConnectionProxy* handle, uint64_t module, const char* path) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.readModule(module, path); });
}

VQResult_enum vqAPIModSave(VQConnectionProxy* handle, uint64_t module, const char* fileName) {
  if (fileName == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.saveModule(module, fileName); });
}

VQResult_enum vqAPIModSubscribe(VQConnectionProxy* handle, uint64_t module, const char* path) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.subscribeModule(module, path); });
}

VQResult_enum vqAPIModUnSubscribe(VQConnectionProxy* handle, uint64_t module, const char* path) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.unsubscribeModule(module, path); });
}

// ---- Parameter writes ----

VQResult_enum vqAPIModSetDoubleData(VQConnectionProxy* handle, uint64_t module, const char* path, double value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.setModuleParameter(module, path, value); });
}

VQResult_enum vqAPIModSetIntegerData(VQConnectionProxy* handle, uint64_t module, const char* path, int64_t value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.setModuleParameter(module, path, static_cast<std::int64_t>(value)); });
}

VQResult_enum vqAPIModSetString(VQConnectionProxy* handle, uint64_t module, const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) {
    s.setModuleParameter(module, path, orvane::capi::narrowValueText(text));
  });
}

VQResult_enum vqAPIModSetStringUnicode(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       const char16_t* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) {
    s.setModuleParameter(module, path, orvane::capi::unicodeValueText(text));
  });
}

VQResult_enum vqAPIModSetByteArray(VQConnectionProxy* handle, uint64_t module, const char* path,
                                   const uint8_t* bytes, uint32_t length) {
  if (path == nullptr || bytes == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) {
    s.setModuleParameter(module, path, std::string(reinterpret_cast<const char*>(bytes), length));
  });
}

VQResult_enum vqAPIModSetVector(VQConnectionProxy* handle, uint64_t module, const char* path, const void* data,
                                VQVectorElementType_enum elementType, uint32_t count) {
  if (path == nullptr || data == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) {
    s.setModuleParameter(module, path, data, static_cast<std::uint32_t>(elementType), count);
  });
}

// ---- Parameter reads ----

VQResult_enum vqAPIModGetDouble(VQConnectionProxy* handle, uint64_t module, const char* path, double* value) {
  if (path == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  double result = 0;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.getModuleDouble(module, path); });
  if (code == VQ_SUCCESS) *value = result;
  return code;
}

VQResult_enum vqAPIModGetInteger(VQConnectionProxy* handle, uint64_t module, const char* path, int64_t* value) {
  if (path == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::int64_t result = 0;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.getModuleInt(module, path); });
  if (code == VQ_SUCCESS) *value = result;
  return code;
}

VQResult_enum vqAPIModGetString(VQConnectionProxy* handle, uint64_t module, const char* path, char* buffer,
                                uint32_t* length, uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.getModuleString(module, path); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyTextWithLength(result, buffer, length, bufferSize);
}

VQResult_enum vqAPIModGetStringUnicode(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       char16_t* buffer, uint32_t* length, uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::u16string result;
  const VQResult_enum code = sessionCall(
      handle, [&](ApiSession& s) { result = orvane::capi::utf8ToUtf16(s.getModuleString(module, path)); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyTextWithLength(result, buffer, length, bufferSize);
}

VQResult_enum vqAPIModGetVector(VQConnectionProxy* handle, uint64_t module, const char* path, void* buffer,
                                uint32_t* bufferSize, VQVectorElementType_enum* elementType, uint32_t* count) {
  if (path == nullptr || buffer == nullptr || bufferSize == nullptr || elementType == nullptr || count == nullptr) {
    return VQ_ERROR_INVALID_ARGUMENT;
  }
  std::uint32_t type = static_cast<std::uint32_t>(*elementType);
  const VQResult_enum code = sessionCall(
      handle, [&](ApiSession& s) { s.getVector(module, path, buffer, *bufferSize, type, *count); });
  *elementType = static_cast<VQVectorElementType_enum>(type);
  return code;
}

// ---- Listings ----

VQResult_enum vqAPIModListNodes(VQConnectionProxy* handle, uint64_t module, const char* pathExpression, char* buffer,
                                uint32_t bufferSize, uint32_t flags) {
  if (pathExpression == nullptr || buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string text;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) {
    text = orvane::capi::joinLines(s.listModuleNodes(module, pathExpression, flags));
  });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyListText(text, buffer, bufferSize) ? VQ_SUCCESS : VQ_ERROR_LENGTH;
}

VQResult_enum vqAPIModListNodesJSON(VQConnectionProxy* handle, uint64_t module, const char* pathExpression,
                                    char* buffer, uint32_t bufferSize, uint32_t flags) {
  if (pathExpression == nullptr || buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string text;
  const VQResult_enum code =
      sessionCall(handle, [&](ApiSession& s) { text = s.listModuleNodesJson(module, pathExpression, flags); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyListText(text, buffer, bufferSize) ? VQ_SUCCESS : VQ_ERROR_LENGTH;
}

// ---- Results ----

VQResult_enum vqAPIModNextNode(VQConnectionProxy* handle, uint64_t module, char* path, uint32_t bufferSize,
                               VQValueType_enum* valueType, uint64_t* chunkCount) {
  if (path == nullptr || valueType == nullptr || chunkCount == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  // Not even a terminator fits; nothing is stored and the cursor does not move.
  if (bufferSize == 0) return VQ_ERROR_LENGTH;
  std::string nodePath;
  std::uint32_t type = 0;
  std::uint64_t chunks = 0;
  const VQResult_enum code =
      sessionCall(handle, [&](ApiSession& s) { s.nextModuleNode(module, nodePath, type, chunks); });
  if (code != VQ_SUCCESS) return code;
  *valueType = static_cast<VQValueType_enum>(type);
  *chunkCount = chunks;
  const std::size_t copied = std::min<std::size_t>(nodePath.size(), bufferSize - 1);
  std::memcpy(path, nodePath.data(), copied);
  path[copied] = '\0';
  return copied < nodePath.size() ? VQ_ERROR_LENGTH : VQ_SUCCESS;
}

VQResult_enum vqAPIModGetChunk(VQConnectionProxy* handle, uint64_t module, uint64_t chunkIndex,
                               VQModuleEvent** event) {
  if (event == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.getModuleChunk(module, chunkIndex, *event); });
}

VQResult_enum vqAPIModEventDeallocate(VQConnectionProxy* handle, uint64_t module, VQModuleEvent* event) {
  return sessionCall(handle, [&](ApiSession& s) { s.deallocateModuleEvent(module, event); });
}

}  // extern "C"
