// Datagrams from anyone on the network: read as an answer and as a request, each must be
// taken or refused with DiscoveryFormatError, never crash or read out of bounds. Every input
// is read afresh; nothing of one input survives into the next.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/discovery_messages.hpp"

namespace {

// The header fields that every message carries. The origin is an answer's alone: a request
// read from the network may hold one, but a request written never does.
bool sameHeader(const orvane::DiscoveryHeader& a, const orvane::DiscoveryHeader& b) {
  return a.kind == b.kind && a.version == b.version && a.id == b.id &&
         a.minDiscoveryVersion == b.minDiscoveryVersion;
}

bool sameAnswer(const orvane::DiscoveryAnswer& a, const orvane::DiscoveryAnswer& b) {
  return sameHeader(a.header, b.header) && a.header.origin == b.header.origin && a.devices == b.devices &&
         a.servers == b.servers;
}

bool sameRequest(const orvane::DiscoveryRequest& a, const orvane::DiscoveryRequest& b) {
  return sameHeader(a.header, b.header) && a.flags == b.flags && a.devices == b.devices && a.servers == b.servers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  orvane::escapeLineFeedsInStrings(datagram);
  try {
    if (const auto answer = orvane::readDiscoveryAnswer(datagram)) {
      // What was read is written again and must read back as the same answer.
      std::optional<orvane::DiscoveryAnswer> again;
      try {
        again = orvane::readDiscoveryAnswer(orvane::toJson(*answer));
      } catch (const orvane::DiscoveryFormatError&) {
        __builtin_trap();
      }
      if (!again || !sameAnswer(*answer, *again)) __builtin_trap();
    }
  } catch (const orvane::DiscoveryFormatError&) {
  }
  try {
    if (const auto request = orvane::readDiscoveryRequest(datagram)) {
      // The same for a request, for what a request carries: the lists are written without
      // their empty identifiers, so the request read back is compared with one that drops
      // them too.
      std::optional<orvane::DiscoveryRequest> again;
      try {
        again = orvane::readDiscoveryRequest(orvane::toJson(*request));
      } catch (const orvane::DiscoveryFormatError&) {
        __builtin_trap();
      }
      orvane::DiscoveryRequest expected = *request;
      std::erase(expected.devices, std::string());
      std::erase(expected.servers, std::string());
      if (!again || !sameRequest(expected, *again)) __builtin_trap();
    }
  } catch (const orvane::DiscoveryFormatError&) {
  }
  orvane::readVersionNumber(datagram);
  return 0;
}
