#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orvane {

// A release number {major, minor, build} with its two packed 32-bit forms: the decimal one
// the C API reports and the binary one the binary-message hello sends. Packing is lossy:
// each field keeps only what its slot holds (see `toNumber` and `toUInt32`).
struct Revision {
  std::uint64_t build = 0;
  std::uint64_t minor = 0;
  std::uint64_t major = 0;

  // The release of this build.
  Revision();

  // From the fields.
  Revision(std::uint64_t majorVersion, std::uint64_t minorVersion, std::uint64_t buildNumber);

  // From the decimal packed form n: build = n mod 100000, minor = n / 100000 mod 100,
  // major = n / 10000000 mod 100.
  explicit Revision(std::uint32_t decimalPacked);

  // From the binary packed form v: build = v & 0xFFFF, minor = (v >> 16) & 0xFF, major = v >> 24.
  static Revision fromUInt32(std::uint32_t binaryPacked);

  // (major mod 100) * 10^7 + (minor mod 100) * 10^5 + (build mod 100000).
  std::uint32_t toNumber() const;

  // (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFFF).
  std::uint32_t toUInt32() const;

  // "major.minor.build" in decimal.
  std::string toString() const;

  // Orders by major, then minor, then build.
  friend bool operator<(const Revision& a, const Revision& b);
  friend bool operator==(const Revision&, const Revision&) = default;
};

// Writes "major.minor.build".
std::ostream& operator<<(std::ostream& out, const Revision& revision);

// The commit identifier of this build: 40 lower-case hexadecimal digits (all zero when the
// source tree was not a git checkout at configure time).
const char* buildCommitId();

}  // namespace orvane
