#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orvane {

// The texts and numbers both sides of the hello exchange send, built once from the system's
// own release revision.

// Client reply for API levels 0 and 1: "proto bin r" + the binary packed revision + "\n".
const std::string& protoBinReplyV1();
// Client reply for API levels 4 to 6: "proto bin v4 r" + the binary packed revision + "\n".
const std::string& protoBinReplyV4();
// The data server's banner line: "vqDataServer V23.02 revision " + the decimal packed
// revision + ", " + a notice + "\r\n".
const std::string& dataServerBanner();
// Payload of the server's first binary message: major, minor and build (cut to 16 bits).
const std::array<std::uint16_t, 3>& serverRevisionRecord();

}  // namespace orvane
