#include "binmsg/hello_msg.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "binmsg/byte_order.hpp"
#include "binmsg/client_socket.hpp"
#include "binmsg/protocol_constants.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/revision.hpp"

namespace orvane {

namespace {

const Revision kMinimumClient(0, 0, 41650);

}  // namespace

ClientHello checkClientHello(const std::string& line) {
  static const boost::regex grammar("proto bin(?<V> v4)?(?: r(?<R>[0-9]+))?");
  boost::smatch match;
  if (!boost::regex_match(line, match, grammar)) {
    ORVANE_THROW(VQIOException("Unknown client reply in binary protocol handshake: " + line));
  }
  if (!match["R"].matched) {
    ORVANE_THROW(VQIOException(
        "Client reply in binary protocol handshake does not contain revision number. Client is "
        "too old, min v" +
        kMinimumClient.toString() + " required."));
  }
  const Revision client = Revision::fromUInt32(boost::lexical_cast<std::uint32_t>(match["R"].str()));
  if (client < kMinimumClient) {
    ORVANE_THROW(VQIOException("Client version " + client.toString() + " is too old, min " +
                               kMinimumClient.toString() + " required."));
  }
  return {match["V"].matched, client};
}

bool sendHelloMsg(ClientSocket& session) {
  const std::string& banner = dataServerBanner();
  session.transfer(reinterpret_cast<const std::uint8_t*>(banner.data()), banner.size());
  session.flush();

  const std::string reply = session.readLine();
  ORVANE_LOG(debug) << "Binary protocol handshake client reply: '" << reply
                    << "', length=" << reply.size();

  const ClientHello hello = checkClientHello(reply);
  const bool extensions = hello.extensions;
  ORVANE_LOG(status) << "Client version " << hello.revision.toString()
                     << (extensions ? ". Enabled protocol extensions for vqAPI v4+"
                                    : ". Using basic protocol for vqAPI v1");

  auto& payload = session.messageBuffer();
  for (const std::uint16_t field : serverRevisionRecord()) detail::appendLittle(payload, field);
  session.queueMessage(1, 0);
  session.flush();
  return extensions;
}

}  // namespace orvane
