#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/connection.hpp>

namespace orvane::brevixmon {

class Monitor;
class System;
struct Config;
struct Wiring;

// The kind of frame a websocket message arrived in.
enum class OpCode {
  text,
  binary,
};

// The error codes of the websocket protocol, sent in "payload"."code" of an error reply.
enum ErrorCode : int32_t {
  kOnlyTextFrames = 1100,    // "Only text frames are supported"; the message is still handled
  kInvalidJson = 1200,       // "JSON is invalid", with the parser's description as "debug"
  kMalformedRequest = 1201,  // "Request is malformed": JSON of the wrong shape
  kUnknownType = 1300,       // "Message type is unknown"
  kUnknownChannel = 1301,    // "Channel '<channel>' is unknown"
  kUnknownSlug = 1302,       // "Slug '<slug>' is unknown"
};

// One message of the protocol as it is sent: a push to many clients is built once and each
// socket keeps a reference until its frame is written.
using SharedText = std::shared_ptr<const std::string>;

// The sending side of one open websocket, as the protocol sees it.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Queues `message` (not null) as one text frame and returns at once. Never throws; a socket
  // that is closing drops the message.
  virtual void sendText(SharedText message) = 0;

  // True once the socket is closing or has fallen too far behind: what is sent now is dropped,
  // so nothing is built for it any more.
  virtual bool isClosing() const { return false; }
};

// The websocket protocol of one client: answers its subscribe and unsubscribe requests and,
// while it is subscribed to a system, pushes every wiring and device change of that system.
// Lives as long as its websocket is open; `reset` must run when the websocket closes, while the
// `Monitor` and its systems still exist. Main thread only.
class Connection {
 public:
  // Sends on `socket` and finds systems through `monitor`; both must outlive the connection or
  // its `reset`.
  Connection(WebSocket& socket, Monitor& monitor);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Handles one message: replies, subscribes, unsubscribes. A bad request gets an error reply
  // and changes nothing else; never throws. After `reset` messages are ignored.
  void onMessage(std::string_view message, OpCode opCode);

  // Drops every subscription and forgets the socket and the monitor: nothing is sent any more.
  void reset();

  // Send one message of the protocol (protocol_messages.hpp) on the socket; nothing after
  // `reset`.
  void sendError(const std::optional<std::string>& tag, int32_t code, std::string_view message,
                 const std::optional<std::string>& debug = std::nullopt);
  void sendOverview(const std::optional<std::string>& tag, const std::vector<Config>& configs);
  void sendSystemSnapshot(const std::optional<std::string>& tag, std::string_view slug,
                          const System& system);
  void sendWiring(std::string_view slug, const Wiring& wiring);

 private:
  // The signal connections of one subscribed system; dropping it disconnects both.
  struct SystemSubscription {
    boost::signals2::scoped_connection wiring;
    boost::signals2::scoped_connection device;
  };

  void subscribe(const std::optional<std::string>& tag, const std::string& channel);
  void unsubscribe(const std::optional<std::string>& tag, const std::string& channel);
  void send(std::string message);
  void send(SharedText message);
  // Nothing sent now would reach the client.
  bool isClosing() const;

  WebSocket* socket_;
  Monitor* monitor_;
  std::map<std::string, SystemSubscription, std::less<>> subscriptions_;
};

}  // namespace orvane::brevixmon
