#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "capi/api_session.hpp"
#include "capi/exception_barrier.hpp"
#include "orvane/vqapi.h"

// What the exports share: the session-bound call and the copy-out rules of their outputs.

namespace orvane::capi {

// Runs `work` on the handle's ApiSession through the barrier, storing the message as the
// handle's last error.
template <class Work>
::VQResult_enum sessionCall(VQConnectionProxy* handle, Work work) noexcept {
  return apiExceptionBarrier<ApiSession>(handle, std::move(work), true);
}

// A count for a 32-bit output, saturated.
inline std::uint32_t clamp32(std::size_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

// Text with length: the length plus one goes to `length`; a buffer of fewer units gives 0x8010
// and nothing is copied, else the text and its terminator are.
template <class Char>
::VQResult_enum copyTextWithLength(const std::basic_string<Char>& text, Char* buffer, std::uint32_t* length,
                                   std::uint32_t size) {
  const std::size_t needed = text.size() + 1;
  *length = clamp32(needed);
  if (needed > size) return ::VQ_ERROR_LENGTH;
  std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
  return ::VQ_SUCCESS;
}

// Bytes with length: the byte count goes to `length`; a smaller buffer gives 0x8010 and nothing
// is copied, else the bytes are (no terminator).
template <class Bytes>
::VQResult_enum copyBytesWithLength(const Bytes& bytes, std::uint8_t* buffer, std::uint32_t* length,
                                    std::uint32_t size) {
  *length = clamp32(bytes.size());
  if (bytes.size() > size) return ::VQ_ERROR_LENGTH;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return ::VQ_SUCCESS;
}

}  // namespace orvane::capi
