#include "binmsg/protocol_constants.hpp"

#include "binmsg/detail/revision_fields.hpp"

namespace orvane {

const std::string& protoBinReplyV1() {
  static const std::string text = "proto bin r" + std::to_string(detail::ownRelease.toBinary()) + "\n";
  return text;
}

const std::string& protoBinReplyV4() {
  static const std::string text = "proto bin v4 r" + std::to_string(detail::ownRelease.toBinary()) + "\n";
  return text;
}

const std::string& dataServerBanner() {
  static const std::string text = std::string("vqDataServer V") + "23.02" + " revision " +
                                  std::to_string(detail::ownRelease.toDecimal()) + ", " +
                                  "binary-message protocol ready" + "\r\n";
  return text;
}

const std::array<std::uint16_t, 3>& serverRevisionRecord() {
  static const std::array<std::uint16_t, 3> record = {
      static_cast<std::uint16_t>(detail::ownRelease.major),
      static_cast<std::uint16_t>(detail::ownRelease.minor),
      static_cast<std::uint16_t>(detail::ownRelease.build)};
  return record;
}

}  // namespace orvane
