#pragma once

// Pieces shared by the sources that answer requests: status codes, payload access and path
// texts.

#include <algorithm>
#include <cctype>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binmsg/byte_order.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "foundation/saturating_cast.hpp"
#include "foundation/text_utils.hpp"
#include "simserver/sim_value.hpp"

namespace orvane::sim::support {

// Status codes the server answers with.
inline constexpr std::uint16_t kGeneralError = 0x8000;
inline constexpr std::uint16_t kCommandError = 0x800E;
inline constexpr std::uint16_t kLengthError = 0x8010;
inline constexpr std::uint16_t kDeviceNotFound = 0x801B;
inline constexpr std::uint16_t kTypeMismatch = 0x801C;
inline constexpr std::uint16_t kNodeNotFound = 0x4003;

// Status words of set acknowledgements.
inline constexpr std::uint32_t kStatusNotFound = 0;
inline constexpr std::uint32_t kStatusOk = 1;
inline constexpr std::uint32_t kStatusTypeMismatch = 4;

// The payload of a request after its path.
inline const std::uint8_t* begin(const SessionRawSequence& r) { return r.payload; }
inline const std::uint8_t* end(const SessionRawSequence& r) { return r.payload == nullptr ? nullptr : r.payload + r.size; }

// The payload of a status reply or set acknowledgement.
inline std::vector<std::uint8_t> statusPayload(std::uint32_t status) {
  std::vector<std::uint8_t> out;
  detail::appendLittle(out, status);
  return out;
}

// ASCII lower case: node paths are ASCII.
inline std::string lower(std::string_view text) { return toLowerAscii(text); }

// A path of the control branch.
inline bool isSimPath(const std::string& path) { return lower(path).rfind("/sim", 0) == 0; }

// The trimmed, non-empty items of a comma-joined list of path expressions.
inline std::vector<std::string> splitPaths(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

// A numeric value as a double (a complex value by its real part), or nothing for a value that
// is no number.
inline std::optional<double> numberOf(const SimValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* c = std::get_if<std::complex<double>>(&value)) return c->real();
  return std::nullopt;
}

// A numeric value as an integer node stores it: integers as they are, other numbers truncated
// toward zero and saturated to the 64-bit range (a peer's double is any bit pattern).
inline std::optional<std::int64_t> integerOf(const SimValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  const auto number = numberOf(value);
  if (!number) return std::nullopt;
  return saturatingToInt64(*number);
}

}  // namespace orvane::sim::support
