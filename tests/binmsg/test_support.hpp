#pragma once

// Shared by the binary-message tests: wire bytes written independently of the code
// under test, and a look into captured log records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binmsg/session_raw_sequence.hpp"
#include "foundation/logging.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A received record of `type` (default: a value message) over payload, which must outlive it.
inline SessionRawSequence recordOf(const Bytes& payload, std::uint16_t type = 15) {
  SessionRawSequence record;
  record.type = type;
  record.payload = payload.data();
  record.size = static_cast<std::uint32_t>(payload.size());
  return record;
}

inline void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A message with a path in its framing: header, u16 path length, path, block.
inline Bytes withPath(std::uint16_t type, std::uint16_t reference, std::string_view path,
                      const Bytes& block) {
  Bytes out;
  put16(out, type);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(12 + 2 + path.size() + block.size()));
  put16(out, reference);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(path.size()));
  putText(out, path);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// A message whose type carries no path: header, block.
inline Bytes withoutPath(std::uint16_t type, std::uint16_t reference, const Bytes& block) {
  Bytes out;
  put16(out, type);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(12 + block.size()));
  put16(out, reference);
  put16(out, 0);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// True when capture holds a record of this severity whose message equals text.
template <class Capture>
bool logged(const Capture& capture, logging::Severity severity, std::string_view text) {
  for (const auto& record : capture.records()) {
    if (record.severity == severity && record.message == text) return true;
  }
  return false;
}

// True when capture holds a record of this severity whose message contains text.
template <class Capture>
bool loggedContaining(const Capture& capture, logging::Severity severity, std::string_view text) {
  for (const auto& record : capture.records()) {
    if (record.severity == severity && record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvane::test
