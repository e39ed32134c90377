#include "binmsg/protocol_constants.hpp"

#include "foundation/revision.hpp"

namespace orvane {

const std::string& protoBinReplyV1() {
  static const std::string text = "proto bin r" + std::to_string(Revision().toUInt32()) + "\n";
  return text;
}

const std::string& protoBinReplyV4() {
  static const std::string text = "proto bin v4 r" + std::to_string(Revision().toUInt32()) + "\n";
  return text;
}

const std::string& dataServerBanner() {
  static const std::string text = std::string("vqDataServer V") + "23.02" + " revision " +
                                  std::to_string(Revision().toNumber()) + ", " +
                                  "binary-message protocol ready" + "\r\n";
  return text;
}

const std::array<std::uint16_t, 3>& serverRevisionRecord() {
  static const std::array<std::uint16_t, 3> record = [] {
    const Revision own;
    return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(own.major),
                                        static_cast<std::uint16_t>(own.minor),
                                        static_cast<std::uint16_t>(own.build)};
  }();
  return record;
}

}  // namespace orvane
