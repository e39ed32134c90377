// Node reads and writes: plain, synchronous, asynchronous and transactional.

#include <complex>
#include <vector>

#include "capi/export_support.hpp"
#include "capi/text_conversion.hpp"
#include "samples/sample_records.hpp"
#include "session/client_session.hpp"

using orvane::ApiSession;
using orvane::capi::sessionCall;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const uint8_t* bytes, uint32_t length) { return Bytes(bytes, bytes + length); }

VQVectorElementType_enum elementType(uint8_t type) {
  return static_cast<VQVectorElementType_enum>(type);
}

}  // namespace

extern "C" {

// ---- Reads ----

VQResult_enum vqAPIGetValueD(VQConnectionProxy* handle, const char* path, double* value) {
  if (path == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  double result = 0;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getDouble(path); });
  if (code == VQ_SUCCESS) *value = result;
  return code;
}

VQResult_enum vqAPIGetValueI(VQConnectionProxy* handle, const char* path, int64_t* value) {
  if (path == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::int64_t result = 0;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getInt(path); });
  if (code == VQ_SUCCESS) *value = result;
  return code;
}

VQResult_enum vqAPIGetComplexData(VQConnectionProxy* handle, const char* path, double* real, double* imag) {
  if (path == nullptr || real == nullptr || imag == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::complex<double> result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getComplex(path); });
  if (code == VQ_SUCCESS) {
    *real = result.real();
    *imag = result.imag();
  }
  return code;
}

VQResult_enum vqAPIGetValueB(VQConnectionProxy* handle, const char* path, uint8_t* buffer, uint32_t* length,
                             uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  Bytes result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getByte(path); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyBytesWithLength(result, buffer, length, bufferSize);
}

VQResult_enum vqAPIGetValueString(VQConnectionProxy* handle, const char* path, char* buffer, uint32_t* length,
                                  uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getString(path); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyTextWithLength(result, buffer, length, bufferSize);
}

VQResult_enum vqAPIGetValueStringUnicode(VQConnectionProxy* handle, const char* path, char16_t* buffer,
                                         uint32_t* length, uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::u16string result;
  const VQResult_enum code = sessionCall(
      handle, [&](ApiSession& s) { result = orvane::capi::utf8ToUtf16(s.client().getString(path)); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyTextWithLength(result, buffer, length, bufferSize);
}

VQResult_enum vqAPIGetDemodSample(VQConnectionProxy* handle, const char* path, VQDemodSample* sample) {
  if (path == nullptr || sample == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  orvane::CoreDemodSample result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getSample(path); });
  if (code != VQ_SUCCESS) return code;
  *sample = VQDemodSample{result.timestamp, result.x,       result.y,      result.frequency, result.phase,
                          result.bits,      result.trigger, result.auxin0, result.auxin1};
  return code;
}

VQResult_enum vqAPIGetAuxInSample(VQConnectionProxy* handle, const char* path, VQAuxInSample* sample) {
  if (path == nullptr || sample == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  orvane::CoreAuxInSample result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getAuxInSample(path); });
  if (code != VQ_SUCCESS) return code;
  *sample = VQAuxInSample{result.timestamp, result.ch0, result.ch1};
  return code;
}

VQResult_enum vqAPIGetDIOSample(VQConnectionProxy* handle, const char* path, VQDIOSample* sample) {
  if (path == nullptr || sample == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  orvane::CoreDioSample result;
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { result = s.client().getDioSample(path); });
  if (code != VQ_SUCCESS) return code;
  *sample = VQDIOSample{result.timestamp, result.bits, 0};
  return code;
}

// ---- Plain writes ----

VQResult_enum vqAPISetValueD(VQConnectionProxy* handle, const char* path, double value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().setDouble(path, value); });
}

VQResult_enum vqAPISetValueI(VQConnectionProxy* handle, const char* path, int64_t value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().setInt(path, value); });
}

VQResult_enum vqAPISetComplexData(VQConnectionProxy* handle, const char* path, double real, double imag) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().setComplex(path, {real, imag}); });
}

VQResult_enum vqAPISetValueB(VQConnectionProxy* handle, const char* path, const uint8_t* bytes, uint32_t length) {
  if (path == nullptr || bytes == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().setByte(path, bytesOf(bytes, length)); });
}

VQResult_enum vqAPISetValueString(VQConnectionProxy* handle, const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().setString(path, orvane::capi::narrowValueText(text)); });
}

VQResult_enum vqAPISetValueStringUnicode(VQConnectionProxy* handle, const char* path, const char16_t* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().setString(path, orvane::capi::unicodeValueText(text)); });
}

VQResult_enum vqAPISetVector(VQConnectionProxy* handle, const char* path, const void* data, uint8_t type,
                             uint64_t count) {
  if (path == nullptr || data == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.setVector(path, data, elementType(type), count); });
}

// ---- Synchronous writes ----

VQResult_enum vqAPISyncSetValueD(VQConnectionProxy* handle, const char* path, double* value) {
  if (path == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  double confirmed = 0;
  const VQResult_enum code =
      sessionCall(handle, [&](ApiSession& s) { confirmed = s.client().syncSetDouble(path, *value); });
  if (code == VQ_SUCCESS) *value = confirmed;
  return code;
}

VQResult_enum vqAPISyncSetValueI(VQConnectionProxy* handle, const char* path, int64_t* value) {
  if (path == nullptr || value == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::int64_t confirmed = 0;
  const VQResult_enum code =
      sessionCall(handle, [&](ApiSession& s) { confirmed = s.client().syncSetInt(path, *value); });
  if (code == VQ_SUCCESS) *value = confirmed;
  return code;
}

VQResult_enum vqAPISyncSetValueB(VQConnectionProxy* handle, const char* path, uint8_t* buffer, uint32_t* length,
                                 uint32_t bufferSize) {
  if (path == nullptr || buffer == nullptr || length == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  // The data server acknowledges a byte set with its count only: the node holds the bytes sent.
  Bytes bytes = bytesOf(buffer, *length);
  const VQResult_enum code = sessionCall(handle, [&](ApiSession& s) { s.client().syncSetByte(path, bytes); });
  if (code != VQ_SUCCESS) return code;
  return orvane::capi::copyBytesWithLength(bytes, buffer, length, bufferSize);
}

VQResult_enum vqAPISyncSetValueString(VQConnectionProxy* handle, const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().syncSetString(path, orvane::capi::narrowValueText(text)); });
}

VQResult_enum vqAPISyncSetValueStringUnicode(VQConnectionProxy* handle, const char* path, const char16_t* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().syncSetString(path, orvane::capi::unicodeValueText(text)); });
}

// ---- Asynchronous writes ----

VQResult_enum vqAPIAsyncSetDoubleData(VQConnectionProxy* handle, const char* path, double value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().asyncSetDouble(path, value); });
}

VQResult_enum vqAPIAsyncSetIntegerData(VQConnectionProxy* handle, const char* path, int64_t value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().asyncSetInt(path, value); });
}

VQResult_enum vqAPIAsyncSetByteArray(VQConnectionProxy* handle, const char* path, const uint8_t* bytes,
                                     uint32_t length) {
  if (path == nullptr || bytes == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().asyncSetByte(path, bytesOf(bytes, length)); });
}

VQResult_enum vqAPIAsyncSetString(VQConnectionProxy* handle, const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().asyncSetString(path, orvane::capi::narrowValueText(text)); });
}

VQResult_enum vqAPIAsyncSetStringUnicode(VQConnectionProxy* handle, const char* path, const char16_t* text) {
  if (path == nullptr || text == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().asyncSetString(path, orvane::capi::unicodeValueText(text)); });
}

// ---- Transactions ----

VQResult_enum vqAPIBeginTransaction(VQConnectionProxy* handle) {
  return sessionCall(handle, [&](ApiSession& s) { s.client().beginTransaction(); });
}

VQResult_enum vqAPIEndTransaction(VQConnectionProxy* handle) {
  return sessionCall(handle, [&](ApiSession& s) { s.client().endTransaction(); });
}

VQResult_enum vqAPITransactionalSetDouble(VQConnectionProxy* handle, const char* path, double value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().transactionalSetDouble(path, value); });
}

VQResult_enum vqAPITransactionalSetInt(VQConnectionProxy* handle, const char* path, int64_t value) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().transactionalSetInt(path, value); });
}

VQResult_enum vqAPITransactionalSetComplex(VQConnectionProxy* handle, const char* path, double real, double imag) {
  if (path == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle, [&](ApiSession& s) { s.client().transactionalSetComplex(path, {real, imag}); });
}

VQResult_enum vqAPITransactionalSetBytes(VQConnectionProxy* handle, const char* path, const uint8_t* bytes,
                                         uint32_t length) {
  if (path == nullptr || bytes == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().transactionalSetByte(path, bytesOf(bytes, length)); });
}

VQResult_enum vqAPITransactionalSetVector(VQConnectionProxy* handle, const char* path, const void* data,
                                          uint8_t type, uint64_t count) {
  if (path == nullptr || data == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  return sessionCall(handle,
                     [&](ApiSession& s) { s.client().transactionalSetVector(path, data, elementType(type), count); });
}

}  // extern "C"
