#include "binmsg/hello_msg.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "binmsg/io_session_raw.hpp"
#include "binmsg/protocol_constants.hpp"
#include "foundation/exceptions.hpp"
#include "tcp_peer.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;

// The banner and the server's first binary message, written out from the protocol: the
// release 23.2.41338 packs to 230241338 in decimal and to 386048378 in binary.
const std::string kBanner = "vqDataServer V23.02 revision 230241338, binary-message protocol ready\r\n";
const Bytes kServerHello = {0x01, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x17, 0x00, 0x02, 0x00, 0x7A, 0xA1};

TEST(HelloConstants, AreBuiltFromTheOwnRevision) {
  EXPECT_EQ(dataServerBanner(), kBanner);
  EXPECT_EQ(protoBinReplyV1(), "proto bin r386048378\n");
  EXPECT_EQ(protoBinReplyV4(), "proto bin v4 r386048378\n");
  EXPECT_EQ(serverRevisionRecord(), (std::array<std::uint16_t, 3>{23, 2, 41338}));
}

struct HelloRun {
  std::string banner;
  Bytes afterReply;
};

// Connects a session to a client peer that reads the banner, answers with reply and reads
// what the server sends after it (18 bytes when accepted, nothing when refused).
template <class Check>
HelloRun runHello(const std::string& reply, bool accepted, Check check) {
  HelloRun run;
  TcpPeer peer([&](tcp::socket& socket) {
    run.banner = receiveLine(socket);
    send(socket, Bytes(reply.begin(), reply.end()));
    if (accepted) run.afterReply = receive(socket, kServerHello.size());
  });
  {
    SessionOptions options;
    options.lineTimeout = std::chrono::milliseconds(5000);
    IoSessionRaw session(peer.endpoint(), options);
    check(session);
  }
  EXPECT_TRUE(peer.finished());
  return run;
}

TEST(ServerHandshake, AcceptsClientsFromTheMinimumRevision) {
  struct Case {
    std::string reply;
    bool extensions;
    std::string statusLog;
  };
  const Case cases[] = {
      {"proto bin v4 r386048378\n", true, "Client version 23.2.41338. Enabled protocol extensions for vqAPI v4+"},
      {"proto bin r386048378\n", false, "Client version 23.2.41338. Using basic protocol for vqAPI v1"},
      {"proto bin r41650\n", false, "Client version 0.0.41650. Using basic protocol for vqAPI v1"},
      {"proto bin v4 r16777216\n", true, "Client version 1.0.0. Enabled protocol extensions for vqAPI v4+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    LogCapture capture;
    const HelloRun run = runHello(c.reply, true, [&](IoSessionRaw& session) {
      EXPECT_FALSE(session.hasProtocolExtensions());
      EXPECT_EQ(session.serverHandshake(), c.extensions);
      EXPECT_EQ(session.hasProtocolExtensions(), c.extensions);
    });
    EXPECT_EQ(run.banner, kBanner);
    EXPECT_EQ(run.afterReply, kServerHello);
    EXPECT_TRUE(logged(capture, Severity::status, c.statusLog));
    const std::string line = c.reply.substr(0, c.reply.size() - 1);
    EXPECT_TRUE(logged(capture, Severity::debug,
                       "Binary protocol handshake client reply: '" + line + "', length=" +
                           std::to_string(line.size())));
  }
}

TEST(ServerHandshake, RefusesUnknownOrOldClients) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const std::string tooOldMinimum =
      "Client reply in binary protocol handshake does not contain revision number. Client is too "
      "old, min v0.0.41650 required.";
  const Case cases[] = {
      {"proto bin\n", tooOldMinimum},
      {"proto bin v4\n", tooOldMinimum},
      {"proto bin r41649\n", "Client version 0.0.41649 is too old, min 0.0.41650 required."},
      {"proto bin v4 r386048378\r\n",
       "Unknown client reply in binary protocol handshake: proto bin v4 r386048378\r"},
      {"proto bin r41650x\n", "Unknown client reply in binary protocol handshake: proto bin r41650x"},
      {"hello\n", "Unknown client reply in binary protocol handshake: hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    runHello(c.reply, false, [&](IoSessionRaw& session) {
      try {
        session.serverHandshake();
        FAIL() << "client accepted";
      } catch (const VQIOException& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      EXPECT_FALSE(session.hasProtocolExtensions());
    });
  }
  runHello("proto bin r4294967296\n", false, [](IoSessionRaw& session) {
    EXPECT_THROW(session.serverHandshake(), boost::bad_lexical_cast);
  });
}

}  // namespace
}  // namespace orvane::test
