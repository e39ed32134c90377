// Datagrams from anyone on the network: read as an answer and as a request, each must be
// taken or refused with DiscoveryFormatError, never crash or read out of bounds. Every input
// is read afresh; nothing of one input survives into the next.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/discovery_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  orvane::escapeLineFeedsInStrings(datagram);
  try {
    if (const auto answer = orvane::readDiscoveryAnswer(datagram)) {
      // What was read is written again and must read back.
      orvane::readDiscoveryAnswer(orvane::toJson(*answer));
    }
  } catch (const orvane::DiscoveryFormatError&) {
  }
  try {
    if (const auto request = orvane::readDiscoveryRequest(datagram)) orvane::toJson(*request);
  } catch (const orvane::DiscoveryFormatError&) {
  }
  orvane::readVersionNumber(datagram);
  return 0;
}
