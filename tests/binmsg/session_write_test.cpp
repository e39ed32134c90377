#include <gtest/gtest.h>

#include "binmsg/io_session_raw.hpp"
#include "binmsg/message_header.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "tcp_peer.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;

TEST(MessageHeader, FillsAndWritesTheTwelveWireBytes) {
  struct Case {
    std::uint16_t type;
    std::uint16_t reference;
    std::size_t payload;
    Bytes wire;
  };
  const Case cases[] = {
      {4, 0x0102, 7, {0x04, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00}},
      {53, 0xFFFF, 0, {0x35, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
      {1, 0, 6, {0x01, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0xABCD, 7, 0x12345, {0xCD, 0xAB, 0x00, 0x00, 0x51, 0x23, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type);
    const MessageHeader header = MessageHeader::fill(c.type, c.reference, c.payload);
    Bytes wire;
    header.appendTo(wire);
    EXPECT_EQ(wire, c.wire) << "type " << c.type;
    const MessageHeader parsed = MessageHeader::parse(c.wire.data());
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(parsed.totalLength, c.payload + 12);
    EXPECT_EQ(parsed.reference, c.reference);
  }
  EXPECT_THROW(MessageHeader::fill(1, 1, 0xFFFFFFFFull), VQIOException);
}

TEST(MessageHeader, PathRuleFollowsTheTypeList) {
  const std::vector<std::uint16_t> pathless = {1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51, 52, 53};
  for (std::uint32_t type = 0; type <= 0xFFFF; ++type) {
    const bool listed = std::find(pathless.begin(), pathless.end(), type) != pathless.end();
    ASSERT_EQ(typeCarriesPath(static_cast<std::uint16_t>(type)), !listed) << type;
  }
  EXPECT_FALSE(messageCarriesPath(MessageHeader::fill(4, 0, 0))) << "a header alone carries nothing";
  EXPECT_TRUE(messageCarriesPath(MessageHeader::fill(4, 0, 2)));
}

TEST(SessionWrite, RequestsGoOutByteExact) {
  // A get request (type 4) for "/dev1" and a fire-and-forget unsubscribe (type 29) with
  // reference 0, both built as the client builds them: u16 path length, then the path.
  const Bytes golden = {
      0x04, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,  // header
      0x05, 0x00, '/', 'd', 'e', 'v', '1',                                      // path
      0x1D, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header alone
      'r', 'a', 'w', '\n'};                                                     // raw transfer
  std::promise<Bytes> received;
  TcpPeer peer([&](tcp::socket& socket) { received.set_value(receive(socket, golden.size())); });
  IoSessionRaw session(peer.endpoint(), testOptions());
  auto& payload = session.messageBuffer();
  payload = {0x05, 0x00, '/', 'd', 'e', 'v', '1'};
  session.queueMessage(4, 42);
  EXPECT_TRUE(session.messageBuffer().empty());
  session.queueMessage(29, 0);
  const std::string raw = "raw\n";
  session.transfer(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  session.flush();
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), golden);
  EXPECT_TRUE(peer.finished());
}

TEST(SessionWrite, GatherBufferHandsOverWhenItHasNoRoom) {
  struct Case {
    const char* name;
    std::vector<std::size_t> payloads;  // one message each
    std::size_t sentBeforeLast;         // messages on the wire before the last one is queued
  };
  const Case cases[] = {
      {"32 messages with payloads fill 64 blocks", std::vector<std::size_t>(33, 10), 32},
      {"header-only messages fit 63 to a buffer", std::vector<std::size_t>(64, 0), 63},
      {"a second message after 70012 bytes still fits", {70000, 70000, 5}, 2},
      {"a single large payload is queued whole", {500000, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t firstBytes = 0;
    for (std::size_t i = 0; i < c.sentBeforeLast; ++i) firstBytes += 12 + c.payloads[i];
    std::size_t restBytes = 0;
    for (std::size_t i = c.sentBeforeLast; i < c.payloads.size(); ++i) restBytes += 12 + c.payloads[i];
    std::promise<void> first;
    std::promise<void> rest;
    TcpPeer peer([&](tcp::socket& socket) {
      receive(socket, firstBytes);
      first.set_value();
      receive(socket, restBytes);
      rest.set_value();
    });
    IoSessionRaw session(peer.endpoint(), testOptions());
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      session.messageBuffer().assign(c.payloads[i], 0x5A);
      session.queueMessage(15, 0);
    }
    // Nothing was flushed by the test, so what arrived was handed over by the room rule.
    EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    session.flush();
    EXPECT_EQ(rest.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(peer.finished());
  }
}

TEST(SessionWrite, StalledPeerEndsTheWriteAtItsDeadline) {
  TcpPeer peer([](tcp::socket&, const Gate& released) { released.wait(); });
  LogCapture capture;
  {
    SessionOptions options = testOptions();
    options.transferTimeout = std::chrono::milliseconds(300);
    IoSessionRaw session(peer.endpoint(), options);
    const Bytes chunk(100000, 0x33);
    try {
      // The peer never reads: once the socket buffers are full a write cannot finish.
      for (int i = 0; i < 2000; ++i) {
        session.messageBuffer() = chunk;
        session.queueMessage(31, 0);
        session.flush();
      }
      FAIL() << "writes to a stalled peer never timed out";
    } catch (const VQIOInternalException& e) {
      EXPECT_STREQ(e.what(), "Connection closed after a timeout during TCP Write.");
    }
    EXPECT_TRUE(logged(capture, Severity::error, "Timeout during TCP Write."));
  }
  peer.open();
  EXPECT_TRUE(peer.finished());
}

TEST(SessionWrite, WouldBlockWhileTheSendInFlightCannotFinish) {
  TcpPeer peer([](tcp::socket& socket, const Gate& drain) {
    drain.wait();
    Bytes sink(1 << 16);
    boost::system::error_code error;
    while (!error) socket.read_some(boost::asio::buffer(sink), error);
  });
  IoSessionRaw session(peer.endpoint(), testOptions());
  // Queueing never waits here: it flushes only when the send in flight has finished.
  int queued = 0;
  while (!session.wouldBlock()) {
    ASSERT_LT(++queued, 5000) << "socket buffers never filled";
    session.messageBuffer().assign(100000, 0x44);
    session.queueMessage(31, 0);
  }
  peer.open();
  ASSERT_TRUE(orvane::testing::eventually([&] { return !session.wouldBlock(); }, std::chrono::seconds(5),
                                          std::chrono::milliseconds(1)))
      << "the send never finished";
}

TEST(SessionWrite, WriteToAClosedPeerFailsAtTheNextFlush) {
  TcpPeer peer([](tcp::socket& socket, const Gate& connected) {
    connected.wait();
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
  });
  IoSessionRaw session(peer.endpoint(), testOptions());
  peer.open();
  ASSERT_TRUE(peer.finished());
  const Bytes chunk(1000, 1);
  try {
    for (int i = 0; i < 100; ++i) {
      session.messageBuffer() = chunk;
      session.queueMessage(31, 0);
      session.flush();
    }
    FAIL() << "writes to a reset connection kept succeeding";
  } catch (const VQIOConnectionResetException& e) {
    EXPECT_STREQ(e.what(), "Connection reset by peer. Error boost::asio::error::connection_reset");
  } catch (const VQIOInternalException& e) {
    // Linux reports a write into a reset connection as a broken pipe.
    EXPECT_TRUE(std::string(e.what()).starts_with("Connection lost. Write error "));
    EXPECT_TRUE(std::string(e.what()).ends_with(" during waitAsync()."));
  }
}

}  // namespace
}  // namespace orvane::test
