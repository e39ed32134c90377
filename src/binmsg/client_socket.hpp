#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binmsg/session_raw_sequence.hpp"

namespace orvane {

// The transport a binary-message client drives: a text line exchange for the hello, then
// framed binary messages. Everything runs on the calling thread; an implementation has no
// thread of its own and is used by one thread at a time.
class ClientSocket {
 public:
  virtual ~ClientSocket() = default;

  // Runs the server side of the hello exchange; returns whether the client asked for the
  // protocol extensions. Throws VQIOException when the client is refused.
  virtual bool serverHandshake() = 0;

  // One read round: appends every message completed by the data received so far to queue,
  // after giving back the buffers of consumed messages. Never waits for more data.
  virtual void readMessages(MessageQueue& queue) = 0;

  // Reads one text line and returns it without its line feed.
  virtual std::string readLine() = 0;

  // Queues count raw bytes (no binary header) for the next flush.
  virtual void transfer(const std::uint8_t* bytes, std::size_t count) = 0;

  // Frames the message buffer as one binary message with this type and reference, queues it
  // for the next flush and leaves the message buffer empty.
  virtual void queueMessage(std::uint16_t type, std::uint16_t reference) = 0;

  // Starts sending everything queued; waits only for the previous send.
  virtual void flush() = 0;

  // What serverHandshake decided; false before it ran.
  virtual bool hasProtocolExtensions() const = 0;

  // Always 0 here.
  virtual std::uint64_t sessionTag() const = 0;

  // The payload of the next outgoing message, built by the caller before queueMessage.
  virtual std::vector<std::uint8_t>& messageBuffer() = 0;
};

}  // namespace orvane
