#include "binmsg/io_session_raw.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include "foundation/exceptions.hpp"
#include "tcp_peer.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;

std::vector<Bytes> blocksOf(const MessageQueue& queue) {
  std::vector<Bytes> blocks;
  for (const auto& record : queue) blocks.emplace_back(record.payload, record.payload + record.size);
  return blocks;
}

TEST(IoSessionRaw, RefusedPortLogsTheConnectionHelpAndThrows) {
  LogCapture capture;
  try {
    IoSessionRaw session(refusedEndpoint(), testOptions());
    FAIL() << "connected to a port with no listener";
  } catch (const VQSocketException& e) {
    EXPECT_STREQ(e.what(), "VQSocketException");
  }
  EXPECT_TRUE(logged(capture, Severity::status, "Opening session: 127.0.0.1"));
  EXPECT_TRUE(logged(capture, Severity::error,
                     "An error encountered during connection. Verify that:\n - Server is running;\n"
                     " - Destination host is reachable;\n - Ports are open in firewalls;\n"
                     " - Server OPEN mode is ON."));
}

TEST(IoSessionRaw, ConnectThatGetsNoAnswerEndsAtItsDeadline) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  boost::asio::io_context io;
  tcp::acceptor listener(io);
  const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
  listener.open(loopback.protocol());
  listener.bind(loopback);
  listener.listen(0);
  const TcpEndpoint target{"127.0.0.1", listener.local_endpoint().port()};
  std::vector<std::unique_ptr<tcp::socket>> queued;
  for (int i = 0; i < 4; ++i) {
    // Started, never waited for: the connect runs in the kernel while the test goes on.
    auto& socket = queued.emplace_back(std::make_unique<tcp::socket>(io));
    socket->async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), target.port),
                          [](const boost::system::error_code&) {});
  }
  SessionOptions options = testOptions();
  options.connectTimeout = std::chrono::milliseconds(300);
  LogCapture capture;
  EXPECT_THROW(IoSessionRaw(target, options), VQSocketException);
  EXPECT_TRUE(loggedContaining(capture, Severity::error, "An error encountered during connection."));
}

TEST(IoSessionRaw, AddressThatIsNoAddressIsASystemError) {
  LogCapture capture;
  EXPECT_THROW(IoSessionRaw(TcpEndpoint{"not an address", 1}, testOptions()), VQSocketException);
  EXPECT_TRUE(loggedContaining(capture, Severity::error, "System error "));
  EXPECT_TRUE(loggedContaining(capture, Severity::error, ") encountered during connection. Verify that:"));
}

TEST(IoSessionRaw, ConnectsWithNoDelayAndReportsSocketBuffers) {
  TcpPeer peer([](tcp::socket&) {});
  LogCapture capture;
  {
    IoSessionRaw session(peer.endpoint(), testOptions());
    EXPECT_EQ(session.sessionTag(), 0u);
    EXPECT_FALSE(session.hasProtocolExtensions());
  }
  // The kernel adjusts the buffer sizes it reports, so only the lines are checked.
  EXPECT_TRUE(loggedContaining(capture, Severity::debug, "Send buffer size (SOL_SOCKET/SO_SNDBUF): "));
  EXPECT_TRUE(loggedContaining(capture, Severity::debug, "Receive buffer size (SOL_SOCKET/SO_RCVBUF): "));
  EXPECT_TRUE(logged(capture, Severity::debug, "No delay (IPPROTO_TCP/TCP_NODELAY): 1"));
  EXPECT_FALSE(loggedContaining(capture, Severity::status, "loopback fast path"));
  EXPECT_TRUE(peer.finished());
}

TEST(IoSessionRaw, ConnectsOverIpv6) {
  std::unique_ptr<TcpPeer> peer;
  try {
    peer = std::make_unique<TcpPeer>([](tcp::socket& socket) { send(socket, Bytes{'v', '6', '\n'}); }, "::1");
  } catch (const boost::system::system_error&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  LogCapture capture;
  IoSessionRaw session(peer->endpoint(), testOptions());
  EXPECT_EQ(session.readLine(), "v6");
  EXPECT_TRUE(logged(capture, Severity::status, "Opening session: ::1"));
  EXPECT_TRUE(peer->finished());
}

TEST(IoSessionRaw, ReadLineKeepsTheCarriageReturnAndDropsWhatCameWithTheLine) {
  TcpPeer peer([&](tcp::socket& socket, const Gate& firstRead) {
    send(socket, Bytes{'a', 'b', 'c', '\r', '\n', 'g', 'o', 'n', 'e'});
    firstRead.wait();
    send(socket, Bytes{'n', 'e', 'x', 't', '\n'});
  });
  IoSessionRaw session(peer.endpoint(), testOptions());
  EXPECT_EQ(session.readLine(), "abc\r");
  peer.open();
  EXPECT_EQ(session.readLine(), "next");
  EXPECT_TRUE(peer.finished());
}

TEST(IoSessionRaw, ReadLineEndsAtItsLimitsWithAClosedSocket) {
  struct Case {
    const char* name;
    Bytes sent;
    bool closeAfter;
    std::function<void(IoSessionRaw&)> check;
    std::chrono::milliseconds lineTimeout = std::chrono::milliseconds(5000);
  };
  const Case cases[] = {
      {"no line feed in time", {'h', 'e', 'l', 'l', 'o'}, false,
       [](IoSessionRaw& session) {
         LogCapture capture;
         try {
           session.readLine();
           FAIL() << "readLine returned";
         } catch (const VQIOInternalException& e) {
           EXPECT_STREQ(e.what(), "Connection closed after a timeout during TCP ReadLine.");
         }
         EXPECT_TRUE(logged(capture, Severity::error, "Timeout during TCP ReadLine."));
       },
       std::chrono::milliseconds(200)},
      {"line longer than the limit", Bytes(2000, 'x'), false,
       [](IoSessionRaw& session) {
         try {
           session.readLine();
           FAIL() << "readLine returned";
         } catch (const VQIOException& e) {
           EXPECT_STREQ(e.what(), "Text line longer than 1024 bytes received. The connection is closed.");
         }
       }},
      {"end of stream before the line feed", {'h', 'i'}, true,
       [](IoSessionRaw& session) { EXPECT_THROW(session.readLine(), boost::system::system_error); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer peer([&](tcp::socket& socket, const Gate& checked) {
      send(socket, c.sent);
      if (!c.closeAfter) checked.wait();
    });
    {
      SessionOptions options = testOptions();
      options.lineTimeout = c.lineTimeout;
      IoSessionRaw session(peer.endpoint(), options);
      c.check(session);
    }
    peer.open();
    EXPECT_TRUE(peer.finished());
  }
}

// Every message shape, with one block large enough to span several receive buffers.
Bytes trafficStream() {
  return concat({withPath(5, 1, "/dev1/demods/0/sample", pattern(64)),
                 withoutPath(15, 0, pattern(3 * 1048576 + 17, 4)),
                 withPath(2, 4, "", {}),
                 withoutPath(1, 0, pattern(6, 9)),
                 withoutPath(16, 7, pattern(40, 5))});
}

TEST(IoSessionRaw, DeliversMessagesWhateverSegmentsTheyArriveIn) {
  const Bytes stream = trafficStream();
  const std::vector<Bytes> expected = {pattern(64), pattern(3 * 1048576 + 17, 4), {}, pattern(6, 9),
                                       pattern(40, 5)};
  struct Case {
    const char* name;
    std::size_t segment;
  };
  for (const Case c : {Case{"one write", stream.size()}, Case{"1-byte segments at the edges", 1},
                       Case{"odd segments", 65537}}) {
    SCOPED_TRACE(c.name);
    TcpPeer peer([&](tcp::socket& socket) {
      socket.set_option(tcp::no_delay(true));
      for (std::size_t at = 0; at < stream.size();) {
        // Byte by byte around each message boundary, in larger pieces through big blocks.
        std::size_t size = c.segment;
        if (c.segment == 1 && at > 200 && at + 200 < stream.size()) size = 65536;
        size = std::min(size, stream.size() - at);
        send(socket, Bytes(stream.begin() + at, stream.begin() + at + size));
        at += size;
      }
    });
    IoSessionRaw session(peer.endpoint(), testOptions());
    MessageQueue queue;
    ASSERT_TRUE(readUntil(session, queue, [&](const MessageQueue& q) { return q.size() >= expected.size(); }));
    EXPECT_EQ(blocksOf(queue), expected);
    EXPECT_EQ(queue[0].path, "/dev1/demods/0/sample");
    EXPECT_GE(queue[1].bufferId, 0x8000) << "the big block was reassembled";
    queue.clear();
    EXPECT_TRUE(peer.finished());
  }
}

TEST(IoSessionRaw, PeerClosingMidMessageKeepsWhatCameBeforeAndReportsTheEnd) {
  const Bytes complete = withoutPath(15, 0, pattern(100));
  const Bytes partial = withoutPath(15, 0, pattern(100, 2));
  struct Case {
    const char* name;
    bool reset;
    std::function<void(const VQIOConnectionResetException&)> check;
  };
  const Case cases[] = {
      {"orderly close", false,
       [](const VQIOConnectionResetException& e) {
         EXPECT_STREQ(e.what(),
                      "Connection lost. Remote error boost::system::errc::no_such_file_or_directory "
                      "during waitAsync() of Read.");
       }},
      {"reset", true,
       [](const VQIOConnectionResetException& e) {
         EXPECT_STREQ(e.what(), "Connection reset by peer. Error boost::asio::error::connection_reset");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer peer([&](tcp::socket& socket, const Gate& firstDecoded) {
      send(socket, concat({complete, Bytes(partial.begin(), partial.begin() + 50)}));
      firstDecoded.wait();
      if (c.reset) socket.set_option(boost::asio::socket_base::linger(true, 0));
      else socket.shutdown(tcp::socket::shutdown_send);
      socket.close();
    });
    IoSessionRaw session(peer.endpoint(), testOptions());
    MessageQueue queue;
    ASSERT_TRUE(readUntil(session, queue, [](const MessageQueue& q) { return !q.empty(); }));
    peer.open();
    try {
      readUntil(session, queue, [](const MessageQueue&) { return false; });
      FAIL() << "no error after the peer went away";
    } catch (const VQIOConnectionResetException& e) {
      c.check(e);
    }
    EXPECT_EQ(blocksOf(queue), std::vector<Bytes>{pattern(100)});
    // The error stays: the session is done.
    EXPECT_THROW(session.readMessages(queue), VQIOConnectionResetException);
    queue.clear();
    EXPECT_TRUE(peer.finished());
  }
}

TEST(IoSessionRaw, FramingErrorClosesTheConnection) {
  Bytes faulty;
  put16(faulty, 15);
  put16(faulty, 0);
  put32(faulty, 3);  // shorter than a header
  put16(faulty, 0);
  put16(faulty, 0);
  TcpPeer peer([&](tcp::socket& socket) {
    send(socket, concat({withoutPath(15, 0, pattern(8)), faulty, withoutPath(15, 0, pattern(8))}));
    Bytes rest(1);
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::buffer(rest), error);
    EXPECT_EQ(error, boost::asio::error::eof) << "the session closed its side";
  });
  LogCapture capture;
  IoSessionRaw session(peer.endpoint(), testOptions());
  MessageQueue queue;
  try {
    readUntil(session, queue, [](const MessageQueue&) { return false; });
    FAIL() << "no error for a framing error";
  } catch (const VQIOException& e) {
    EXPECT_STREQ(e.what(), "The connection was closed after a framing error in the received data.");
  }
  EXPECT_EQ(blocksOf(queue), std::vector<Bytes>{pattern(8)});
  EXPECT_TRUE(logged(capture, Severity::error, "Illegal message length 3 detected. Serious protocol error."));
  EXPECT_THROW(session.readMessages(queue), VQIOException);
  queue.clear();
  EXPECT_TRUE(peer.finished());
}

TEST(IoSessionRaw, FirstRoundKeepsThirteenReceivesOutstanding) {
  TcpPeer peer([](tcp::socket&, const Gate& done) { done.wait(); });
  IoSessionRaw session(peer.endpoint(), testOptions());
  MessageQueue queue;
  session.readMessages(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(session.receiveBufferCount(), IoSessionRaw::outstandingReceives);
  EXPECT_FALSE(session.wouldBlock());
}

// Every outstanding receive holds its buffer from the moment it starts, so receives start
// small and grow only while they come back full: small messages leave a session's buffers
// small, a burst makes its receives larger, never beyond receiveCapacity.
TEST(IoSessionRaw, ReceivesStartSmallAndGrowWhileTheyComeBackFull) {
  struct Case {
    const char* name;
    std::size_t messages;
    std::size_t block;
    bool grows;
    // Most bytes any receive buffer may hold afterwards.
    std::size_t mostPerBuffer;
  };
  for (const Case c : {Case{"small messages", 20, 100, false, 65536},
                       Case{"a burst", 64, 65536, true, IoSessionRaw::receiveCapacity}}) {
    SCOPED_TRACE(c.name);
    TcpPeer peer([&](tcp::socket& socket) {
      Bytes burst;
      for (std::size_t i = 0; i < c.messages; ++i) {
        const Bytes message = withoutPath(15, 0, pattern(c.block, static_cast<std::uint8_t>(i)));
        burst.insert(burst.end(), message.begin(), message.end());
      }
      send(socket, burst);
    });
    IoSessionRaw session(peer.endpoint(), testOptions());
    MessageQueue queue;
    std::size_t seen = 0;
    ASSERT_TRUE(readUntil(session, queue, [&](MessageQueue& q) {
      for (auto& record : q) {
        if (record.isConsumed()) continue;
        EXPECT_EQ(Bytes(record.payload, record.payload + record.size),
                  pattern(c.block, static_cast<std::uint8_t>(seen)));
        record.markConsumed();
        ++seen;
      }
      return seen == c.messages;
    }));
    if (c.grows) {
      EXPECT_GT(session.receiveSize(), IoSessionRaw::firstReceiveSize);
    } else {
      EXPECT_EQ(session.receiveSize(), IoSessionRaw::firstReceiveSize);
    }
    EXPECT_LE(session.receiveSize(), c.mostPerBuffer);
    EXPECT_LE(session.receiveBufferBytes(), session.receiveBufferCount() * c.mostPerBuffer);
    queue.clear();
    EXPECT_TRUE(peer.finished());
  }
}

TEST(IoSessionRaw, PoolGrowsWhileMessagesAreHeldAndShrinksOneBufferPerRound) {
  constexpr std::size_t kBurst = 20480;  // 20 MiB of 1 KiB messages
  constexpr std::size_t kPingPong = 20;
  TcpPeer peer([&](tcp::socket& socket, const Gate& done) {
    Bytes burst;
    for (std::size_t i = 0; i < kBurst; ++i) {
      const Bytes message = withoutPath(15, 0, pattern(1012, static_cast<std::uint8_t>(i)));
      burst.insert(burst.end(), message.begin(), message.end());
    }
    send(socket, burst);
    // Then one message per acknowledgement, so that each fills a receive of its own.
    for (std::size_t i = 0; i < kPingPong; ++i) {
      receive(socket, 1);
      send(socket, withoutPath(15, 0, pattern(10)));
    }
    done.wait();
  });
  IoSessionRaw session(peer.endpoint(), testOptions());
  MessageQueue queue;
  ASSERT_TRUE(readUntil(session, queue, [&](const MessageQueue& q) { return q.size() == kBurst; }));
  // Messages point into the buffers they arrived in, so the pool had to grow to hold them.
  EXPECT_GT(session.receiveBufferCount(), 20u);

  // Consumed buffers are given back and reused: new receives go to the lowest free buffers,
  // so once the receives that were outstanding have completed, the last buffers are free.
  for (auto& record : queue) record.markConsumed();
  const std::uint8_t ack = 'k';
  for (std::size_t i = 0; i < kPingPong; ++i) {
    SCOPED_TRACE(::testing::Message() << "message " << i);
    session.transfer(&ack, 1);
    session.flush();
    ASSERT_TRUE(readUntil(session, queue, [](const MessageQueue& q) {
      return !q.empty() && !q.back().isConsumed();
    })) << "message " << i;
    EXPECT_EQ(queue.back().size, 10u);
    queue.back().markConsumed();
  }

  // With the last buffers free, each round removes exactly one until 14 remain.
  std::size_t pool = session.receiveBufferCount();
  while (pool > IoSessionRaw::outstandingReceives + 1) {
    session.readMessages(queue);
    ASSERT_EQ(session.receiveBufferCount(), pool - 1);
    pool = session.receiveBufferCount();
  }
  session.readMessages(queue);
  EXPECT_EQ(session.receiveBufferCount(), IoSessionRaw::outstandingReceives + 1);
  EXPECT_TRUE(queue.empty());
  peer.open();
  EXPECT_TRUE(peer.finished());
}

TEST(IoSessionRaw, ClaimedBuffersAreBoundedAndNothingIsLost) {
  constexpr std::size_t kMessages = 40;
  constexpr std::size_t kBlock = 300000;
  TcpPeer peer([&](tcp::socket& socket) {
    for (std::size_t i = 0; i < kMessages; ++i) {
      send(socket, withoutPath(15, 0, pattern(kBlock, static_cast<std::uint8_t>(i))));
    }
  });
  SessionOptions options = testOptions();
  options.maxReceiveBuffers = 16;
  options.maxTemporaryBytes = 1 << 20;
  IoSessionRaw session(peer.endpoint(), options);
  MessageQueue queue;
  std::size_t seen = 0;
  const bool complete = readUntil(session, queue, [&](MessageQueue& q) {
    EXPECT_LE(session.receiveBufferCount(), 16u);
    // Keep the newest messages unconsumed, so buffers and reassembled blocks stay claimed.
    for (const auto& record : q) {
      if (record.sequence < seen) continue;
      SCOPED_TRACE(::testing::Message() << "message " << seen);
      EXPECT_EQ(record.sequence, seen);
      EXPECT_EQ(Bytes(record.payload, record.payload + record.size),
                pattern(kBlock, static_cast<std::uint8_t>(seen)));
      ++seen;
    }
    for (std::size_t i = 0; i + 3 < q.size(); ++i) q[i].markConsumed();
    return seen == kMessages;
  });
  EXPECT_TRUE(complete);
  queue.clear();
  EXPECT_TRUE(peer.finished());
}

// Header-only messages are 12 bytes on the wire but a record each in the queue: the records
// count against their own limit, so a peer cannot make the queue outgrow the received bytes.
TEST(IoSessionRaw, QueuedRecordsOfHeaderOnlyMessagesAreBounded) {
  constexpr std::size_t kMessages = 200000;
  constexpr std::size_t kLimit = 1000;
  TcpPeer peer([&](tcp::socket& socket) {
    Bytes burst;
    for (std::size_t i = 0; i < kMessages; ++i) {
      const Bytes message = withoutPath(static_cast<std::uint16_t>(100 + i % 7), 0, {});
      burst.insert(burst.end(), message.begin(), message.end());
    }
    send(socket, burst);
  });
  SessionOptions options = testOptions();
  options.maxQueuedMessages = kLimit;
  IoSessionRaw session(peer.endpoint(), options);
  MessageQueue queue;
  // Unconsumed, the queue stops growing within one receive's worth of the limit.
  ASSERT_TRUE(readUntil(session, queue, [&](MessageQueue& q) { return q.size() >= kLimit; }));
  for (int round = 0; round < 20; ++round) session.readMessages(queue);
  EXPECT_LE(queue.size(), kLimit + IoSessionRaw::receiveCapacity / 12);
  EXPECT_LT(queue.size(), kMessages);

  // Consumed, everything arrives, in order.
  std::size_t seen = 0;
  const bool complete = readUntil(session, queue, [&](MessageQueue& q) {
    for (auto& record : q) {
      if (record.isConsumed()) continue;
      EXPECT_EQ(record.sequence, seen);
      EXPECT_EQ(record.type, 100 + seen % 7);
      record.markConsumed();
      ++seen;
    }
    return seen == kMessages;
  });
  EXPECT_TRUE(complete);
  queue.clear();
  EXPECT_TRUE(peer.finished());
}

TEST(IoSessionRaw, AwaitReceiveEndsWhenBytesArriveAndOtherwiseAtItsTimeout) {
  const Bytes reply = withoutPath(6, 7, pattern(4));
  TcpPeer peer([&](tcp::socket& socket, const Gate& asked) {
    asked.wait();
    send(socket, reply);
  });
  IoSessionRaw session(peer.endpoint(), testOptions());
  MessageQueue queue;
  session.readMessages(queue);  // starts the receives
  EXPECT_FALSE(session.awaitReceive(std::chrono::milliseconds(20))) << "nothing was sent yet";

  peer.open();
  // A minute is far beyond any delivery on loopback: a wait that sleeps its time out instead
  // of ending with the bytes shows as one that took half of it or more.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.awaitReceive(std::chrono::minutes(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(readUntil(session, queue, [](const MessageQueue& q) { return !q.empty(); }));
  EXPECT_EQ(queue[0].type, 6);
  EXPECT_EQ(queue[0].reference, 7);
  EXPECT_EQ(blocksOf(queue), std::vector<Bytes>{pattern(4)});
  queue.clear();
  EXPECT_TRUE(peer.finished());
}

}  // namespace
}  // namespace orvane::test
