#pragma once

// The upload of a binary calibration image to the instrument, cancelled between two blocks
// as soon as `interrupt` is set (a client queued a set, or the module is stopping).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

class ClientSession;

// Sends `image` as a uint8 vector to `node` over `session`. A cancelled upload throws
// `VQException` ("File download interrupted."); a failing connection throws what the session
// throws. The session must not be used by another thread meanwhile.
void uploadCalibImage(ClientSession& session, const std::string& node, const std::vector<std::uint8_t>& image,
                      const std::atomic<bool>& interrupt);

}  // namespace orvane
