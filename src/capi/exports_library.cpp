// Library information, logging, the C records callers hand back in, compilation, time stamps and
// memory-image files.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <nlohmann/json.hpp>

#include "capi/exception_barrier.hpp"
#include "foundation/logging.hpp"
#include "foundation/logging_setup.hpp"
#include "foundation/memory_image.hpp"
#include "foundation/revision.hpp"
#include "orvane/vqapi.h"
#include "sequencer/facade/wavik_compiler.hpp"

namespace {

const char* const kImplementationName = "vqAPI_Core";

// "major.minor" of this build's release, made once.
const char* versionText() {
  static const std::string text = [] {
    const orvane::Revision revision;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02llu.%02llu", static_cast<unsigned long long>(revision.major % 100),
                  static_cast<unsigned long long>(revision.minor % 100));
    return std::string(buffer);
  }();
  return text.c_str();
}

// Replaces an owned C array of the record with a copy of `size` bytes at `bytes`.
template <class T>
void replaceArray(T*& slot, const void* bytes, std::size_t size) {
  T* copy = static_cast<T*>(std::malloc(size == 0 ? 1 : size));
  if (copy == nullptr) throw std::bad_alloc();
  if (size != 0) std::memcpy(copy, bytes, size);
  std::free(slot);
  slot = copy;
}

}  // namespace

extern "C" {

VQResult_enum vqAPIGetVersion(const char** version) {
  if (version == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  *version = versionText();
  return VQ_SUCCESS;
}

VQResult_enum vqAPIGetRevision(uint32_t* revision) {
  if (revision == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  *revision = orvane::Revision().toNumber();
  return VQ_SUCCESS;
}

VQResult_enum vqAPIGetCommitHash(const char** hash) {
  if (hash == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  *hash = orvane::buildCommitId();
  return VQ_SUCCESS;
}

VQResult_enum vqAPIListImplementations(char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  const std::size_t length = std::strlen(kImplementationName);
  if (bufferSize < length + 1) return VQ_ERROR_LENGTH;
  return orvane::callWithExceptionBarrier([&] { std::memcpy(buffer, kImplementationName, length + 1); }, nullptr);
}

void vqAPISetDebugLevel(int32_t level) {
  orvane::callWithExceptionBarrier(
      [&] {
        // Logging starts once; later calls only move the threshold.
        static std::once_flag started;
        std::call_once(started, [] { orvane::logging::initLogging("vqAPI"); });
        orvane::setLogLevel(static_cast<orvane::logging::Severity>(level));
      },
      nullptr);
}

void vqAPIWriteDebugLog(int32_t severity, const char* message) {
  if (message == nullptr) return;
  try {
    orvane::LogRecordStream record(static_cast<orvane::logging::Severity>(severity));
    if (record) record.stream() << message;
  } catch (...) {
    // A C caller cannot take an exception; the record is lost.
  }
}

VQEvent* vqAPIAllocateEventEx(void) { return static_cast<VQEvent*>(std::malloc(sizeof(VQEvent))); }

void vqAPIDeallocateEventEx(VQEvent* event) { std::free(event); }

VQCompileResult* vqAPIAllocateCompileResult(void) {
  return static_cast<VQCompileResult*>(std::calloc(1, sizeof(VQCompileResult)));
}

void vqAPIDeallocateCompileResult(VQCompileResult* result) {
  if (result == nullptr) return;
  std::free(result->data);
  std::free(result->messages);
  std::free(result);
}

VQResult_enum vqAPICompileWavik(const char* source, const char* deviceType, const char* deviceOptions, uint32_t index,
                                const char* jsonOptions, VQCompileResult* result) {
  if (source == nullptr || deviceType == nullptr || result == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  std::string message;
  const VQResult_enum code = orvane::callWithExceptionBarrier(
      [&] {
        const orvane::WavikCompileResult compiled =
            orvane::compileWavik(source, deviceType, deviceOptions == nullptr ? "" : deviceOptions, index,
                                 jsonOptions == nullptr ? "{}" : jsonOptions);
        if (compiled.elf.size() > UINT32_MAX) throw std::length_error("Program image larger than 4 GiB.");
        replaceArray(result->data, compiled.elf.data(), compiled.elf.size());
        result->dataLength = static_cast<uint32_t>(compiled.elf.size());
        replaceArray(result->messages, compiled.json.c_str(), compiled.json.size() + 1);
      },
      &message);
  if (code != VQ_SUCCESS) {
    std::free(result->data);
    result->data = nullptr;
    result->dataLength = 0;
    orvane::callWithExceptionBarrier(
        [&] {
          const std::string document = nlohmann::json{{"messages", "Error: " + message}}.dump();
          replaceArray(result->messages, document.c_str(), document.size() + 1);
        },
        nullptr);
  }
  return code;
}

double vqAPISecondsTimeStamp(uint64_t timeStamp) {
  double seconds = 0.0;
  const VQResult_enum code = orvane::callWithExceptionBarrier(
      [&] { seconds = static_cast<double>(timeStamp) * (1.0 / 210e6); }, nullptr);
  return code == VQ_SUCCESS ? seconds : 0.0;
}

VQResult_enum ReadMEMFile(const char* path, uint8_t* buffer, uint32_t bufferSize, uint32_t* count) {
  if (path == nullptr || buffer == nullptr) return VQ_ERROR_INVALID_ARGUMENT;
  orvane::VQResult_enum read = orvane::VQ_SUCCESS;
  const VQResult_enum code = orvane::callWithExceptionBarrier(
      [&] {
        std::int32_t extent = 0;
        read = orvane::writeBuffer(path, buffer, bufferSize, count == nullptr ? nullptr : &extent);
        if (count != nullptr) *count = static_cast<uint32_t>(extent);
      },
      nullptr);
  return code != VQ_SUCCESS ? code : static_cast<VQResult_enum>(read);
}

}  // extern "C"
