// Requests from clients of the simulated data server, as its request handlers see them once
// the framing has cut them: any sequence of requests of any type, path and block must be
// answered (or refused with an error reply), never crash or corrupt the server's state; the
// "/sim" control branch included. Replies must be whole framed messages.
//
// Input: records of a type byte, a reference byte, a path (length byte, bytes) and a block
// (two length bytes, bytes), handled in order by a simulation made afresh for the input; a type
// byte of 0xFF advances simulated time by the reference byte's milliseconds instead.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binmsg/message_header.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "simserver/scenario.hpp"
#include "simserver/simulation.hpp"

#include "../fresh_input.hpp"

namespace {

constexpr const char* kScenario = R"({"revision": "23.2.41338", "devices": [
  {"id": "dev100", "type": "TESTDEV", "options": ["AA", "BB"], "nodes": {
    "/int": 7, "/dbl": 2.9, "/txt": "abc",
    "/cplx": {"type": "complex", "value": [1, 2]},
    "/raw": {"type": "bytes", "value": [1, 2, 3]},
    "/vec": {"type": "vector", "element": "double", "value": [1.5, 2.5]},
    "/demods/0/sample": {"type": "demod", "rate": 2000},
    "/scopes/0/wave": {"type": "scope", "channels": 2, "length": 2048, "frame": 1024, "period": 0.05}
  }},
  {"id": "dev200", "type": "T", "clockbase": 1e8, "nodes": {
    "/trv": {"type": "demod", "vector": true, "rate": 1000, "amplitude": 0.5, "gaps": {"every": 5, "length": 3}}
  }}]})";

// Every reply is whole: headers whose lengths add up to the outbox.
void checkFramed(const std::vector<std::uint8_t>& out) {
  std::size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < orvane::MessageHeader::size) __builtin_trap();
    const auto header = orvane::MessageHeader::parse(out.data() + at);
    if (header.totalLength < orvane::MessageHeader::size || header.totalLength > out.size() - at) __builtin_trap();
    at += header.totalLength;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvane::sim::Scenario scenario = orvane::sim::parseScenario(kScenario, "fuzz");
  orvane::fuzz::forgetEarlierLogLines();
  orvane::sim::Simulation simulation(scenario);
  orvane::sim::SimClient client(1);
  orvane::sim::SimClient other(2);
  simulation.attach(client);
  simulation.attach(other);
  orvane::sim::SimTime now{};

  std::size_t at = 0;
  std::vector<std::uint8_t> block;
  while (at + 3 <= size) {
    const std::uint8_t type = data[at];
    const std::uint8_t reference = data[at + 1];
    if (type == 0xFF) {
      now += std::chrono::milliseconds(reference);
      simulation.advance(now);
      at += 2;
      continue;
    }
    const std::size_t pathLength = std::min<std::size_t>(data[at + 2], size - at - 3);
    orvane::SessionRawSequence request;
    request.type = type;
    request.reference = reference;
    request.path.assign(reinterpret_cast<const char*>(data + at + 3), pathLength);
    at += 3 + pathLength;
    std::size_t blockLength = 0;
    if (at + 2 <= size) {
      blockLength = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
      at += 2;
    }
    block.assign(data + at, data + at + blockLength);
    at += blockLength;
    request.size = static_cast<std::uint32_t>(block.size());
    request.payload = block.empty() ? nullptr : block.data();
    simulation.handle(client, request);
    checkFramed(client.outbox());
    checkFramed(other.outbox());
    client.outbox().clear();
    other.outbox().clear();
    if (simulation.takeDropRequest()) break;
  }
  simulation.detach(client);
  simulation.detach(other);
  return 0;
}
