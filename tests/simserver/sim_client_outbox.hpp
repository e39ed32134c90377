#pragma once

// What a simulation queued for one of its clients, as messages: for tests that drive the
// simulation directly, without a server between it and the client.

#include <cstddef>
#include <vector>

#include "binmsg/message_header.hpp"
#include "simserver/simulation.hpp"
#include "wire_client.hpp"

namespace orvane::sim::test {

// Cuts `client`'s outbox into messages, as the server would send them, and empties it.
inline std::vector<Reply> drain(SimClient& client) {
  std::vector<Reply> out;
  const Bytes& bytes = client.outbox();
  for (std::size_t at = 0; at < bytes.size();) {
    const MessageHeader header = MessageHeader::parse(bytes.data() + at);
    out.push_back({header.type, header.reference,
                   Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + MessageHeader::size),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + header.totalLength))});
    at += header.totalLength;
  }
  client.outbox().clear();
  return out;
}

}  // namespace orvane::sim::test
