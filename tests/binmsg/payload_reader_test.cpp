#include "binmsg/payload_reader.hpp"

#include <gtest/gtest.h>

#include "binmsg/message_handle.hpp"
#include "foundation/exceptions.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;

const char* const kCorrupted =
    "Corrupted data detected in the communication between an API session and the data server.";

TEST(StatusReply, DecodesStatusAndOptionalText) {
  struct Case {
    const char* name;
    Bytes payload;
    std::uint16_t status;
    std::optional<std::string> text;
  };
  Bytes withText{0x05, 0x00};
  put32(withText, 5);
  putText(withText, "oops!trailing bytes are ignored");
  withText.resize(2 + 4 + 5);
  withText.push_back(0xEE);
  Bytes emptyText{0x01, 0x80, 0, 0, 0, 0};
  const Case cases[] = {
      {"status alone", {0x34, 0x12}, 0x1234, std::nullopt},
      {"status and text", withText, 5, "oops!"},
      {"text of length 0 is no text", emptyText, 0x8001, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusReply reply = readStatusReply(recordOf(c.payload, 10));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.text, c.text);
  }
}

TEST(StatusReply, ReportsPayloadsTooShortForTheirFields) {
  Bytes textTooLong{0, 0};
  put32(textTooLong, 10);
  putText(textTooLong, "short");
  for (const Bytes& payload : {Bytes{}, Bytes{0x01}, Bytes{0, 0, 1, 0, 0}, textTooLong}) {
    SCOPED_TRACE(::testing::Message() << payload.size() << " bytes");
    LogCapture capture;
    try {
      readStatusReply(recordOf(payload, 10));
      FAIL() << "expected corrupted data for " << payload.size() << " bytes";
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), kCorrupted);
    }
    EXPECT_TRUE(logged(capture, logging::Severity::error, kCorrupted));
  }
}

TEST(PayloadReaders, ReadFieldsInOrderAndStopAtTheEnd) {
  Bytes payload;
  put16(payload, 0xBEEF);
  put32(payload, 0x01020304);
  put16(payload, 5);
  putText(payload, "/dev1");
  put16(payload, 9);  // claims more text than follows
  putText(payload, "abc");
  const std::uint8_t* cursor = payload.data();
  const std::uint8_t* end = payload.data() + payload.size();
  EXPECT_EQ(readUint16(cursor, end), 0xBEEF);
  EXPECT_EQ(readUint32(cursor, end), 0x01020304u);
  EXPECT_EQ(readString16(cursor, end), "/dev1");
  const std::uint8_t* before = cursor;
  EXPECT_THROW(readString16(cursor, end), VQException);
  cursor = before + 2 + 3;
  EXPECT_THROW(readUint16(cursor, end), VQException);
  EXPECT_THROW(readUint32(cursor, end), VQException);
  EXPECT_EQ(readPayloadUint16(recordOf(payload, 10)), 0xBEEF);
  EXPECT_THROW(readPayloadUint16(recordOf(Bytes{1}, 10)), VQException);
}

TEST(PayloadReaders, OnlyNodeValueMessagesAreValues) {
  const Bytes payload{0, 0};
  EXPECT_NO_THROW(checkIsValue(recordOf(payload, 15)));
  for (const std::uint16_t type : {std::uint16_t{6}, std::uint16_t{16}, std::uint16_t{0}}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    try {
      checkIsValue(recordOf(payload, type));
      FAIL() << "type " << type;
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), "The message sequence contents do not represent a node value.");
    }
  }
}

TEST(MessageHandle, HoldsWhileAliveAndConsumesOnRelease) {
  SessionRawSequence first;
  SessionRawSequence second;
  {
    MessageHandle handle(first);
    EXPECT_TRUE(first.isHeld());
    EXPECT_FALSE(first.isAvailable());
    MessageHandle moved(std::move(handle));
    EXPECT_TRUE(handle.empty());
    EXPECT_FALSE(first.isConsumed()) << "moving does not let go";
    moved = MessageHandle(second);
    EXPECT_TRUE(first.isConsumed()) << "assigning releases what the handle held";
    EXPECT_FALSE(first.isHeld());
    EXPECT_TRUE(second.isHeld());
  }
  EXPECT_TRUE(second.isConsumed());
  EXPECT_FALSE(second.isHeld());
  MessageHandle empty;
  empty.release();  // nothing to let go
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace orvane::test
