#include "foundation/revision.hpp"

#include <ostream>
#include <tuple>

#ifndef ORVANE_BUILD_COMMIT
#define ORVANE_BUILD_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace orvane {

namespace {
// The release this source tree builds.
constexpr std::uint64_t kReleaseMajor = 23;
constexpr std::uint64_t kReleaseMinor = 2;
constexpr std::uint64_t kReleaseBuild = 41338;
}  // namespace

Revision::Revision() : Revision(kReleaseMajor, kReleaseMinor, kReleaseBuild) {}

Revision::Revision(std::uint64_t majorVersion, std::uint64_t minorVersion, std::uint64_t buildNumber)
    : build(buildNumber), minor(minorVersion), major(majorVersion) {}

Revision::Revision(std::uint32_t decimalPacked)
    : build(decimalPacked % 100000),
      minor(decimalPacked / 100000 % 100),
      major(decimalPacked / 10000000 % 100) {}

Revision Revision::fromUInt32(std::uint32_t binaryPacked) {
  return Revision(binaryPacked >> 24, (binaryPacked >> 16) & 0xFF, binaryPacked & 0xFFFF);
}

std::uint32_t Revision::toNumber() const {
  return static_cast<std::uint32_t>(major % 100 * 10000000 + minor % 100 * 100000 + build % 100000);
}

std::uint32_t Revision::toUInt32() const {
  return static_cast<std::uint32_t>((major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFFF));
}

std::string Revision::toString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

bool operator<(const Revision& a, const Revision& b) {
  return std::tie(a.major, a.minor, a.build) < std::tie(b.major, b.minor, b.build);
}

std::ostream& operator<<(std::ostream& out, const Revision& revision) {
  return out << revision.toString();
}

const char* buildCommitId() { return ORVANE_BUILD_COMMIT; }

}  // namespace orvane
