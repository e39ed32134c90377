#pragma once

#include <string>

#include "foundation/revision.hpp"

namespace orvane {

class ClientSocket;

// What a client asked for in the protocol line of its hello.
struct ClientHello {
  // The client asked for the protocol extensions (" v4").
  bool extensions = false;
  Revision revision;
};

// Checks a client's protocol line ("proto bin[ v4] rN", without its line end) against the hello
// grammar and the oldest client revision a server accepts (0.0.41650). Throws VQIOException
// with the reason when the client is to be refused, and boost::bad_lexical_cast when the
// revision number does not fit 32 bits.
ClientHello checkClientHello(const std::string& line);

// Server side of the hello exchange on session: sends the banner, reads the client's protocol
// line, checks its grammar and revision (at least 0.0.41650), then sends the server's first
// binary message (type 1, reference 0, the 6-byte revision record). Returns true when the
// client asked for the protocol extensions (" v4"). Throws VQIOException when the client is
// refused; nothing is sent to a refused client after the banner.
bool sendHelloMsg(ClientSocket& session);

}  // namespace orvane
