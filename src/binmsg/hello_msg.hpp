#pragma once

namespace orvane {

class ClientSocket;

// Server side of the hello exchange on session: sends the banner, reads the client's protocol
// line, checks its grammar and revision (at least 0.0.41650), then sends the server's first
// binary message (type 1, reference 0, the 6-byte revision record). Returns true when the
// client asked for the protocol extensions (" v4"). Throws VQIOException when the client is
// refused; nothing is sent to a refused client after the banner.
bool sendHelloMsg(ClientSocket& session);

}  // namespace orvane
