#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "event_builder.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "samples/vector_data.hpp"

// GCC 12 at -O2 reports the strings of the designated-initialiser case tables below as maybe
// uninitialised; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace orvane {
namespace {

using testing::EventBuilder;

constexpr uint8_t kElementUint32 = 2, kElementDouble = 5;

using testing::Block;
using testing::bytesOf;
using testing::vectorEvent;

std::vector<std::string> errorLines(const orvane::testing::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& record : capture.records()) {
    if (record.severity == logging::Severity::error) lines.push_back(record.message);
  }
  return lines;
}

class VectorTransfer : public ::testing::Test {
 protected:
  bool feed(const Block& b) { return assembleVectorTransfer(value, vectorEvent(b)->event()); }

  CoreVectorData value;
  orvane::testing::LogCapture capture;
};

TEST_F(VectorTransfer, OneBlockCompletesAtOnce) {
  std::string data;
  for (double d = 0; d < 10; ++d) data += bytesOf<double>({d});
  EXPECT_TRUE(feed({.timestamp = 55, .total = 10, .elements = 10, .elementType = kElementDouble, .bytes = data}));
  EXPECT_EQ(value.flags, 0);
  EXPECT_EQ(value.timestamp, 55u);
  EXPECT_EQ(value.elementType, kElementDouble);
  EXPECT_EQ(value.data->size(), 80u);
  EXPECT_EQ(value.elementCount(), 10u);
  EXPECT_TRUE(errorLines(capture).empty());
}

TEST_F(VectorTransfer, ExtraHeaderIsSplitOffAcrossBlocks) {
  // 2 header words (8 bytes) + 4 uint32 elements = 6 units of 4 bytes in two blocks of 3.
  const std::string all = bytesOf<uint32_t>({0xA0, 0xA1, 1, 2, 3, 4});
  Block first{.total = 6, .elements = 3, .extraHeaderWords = 2, .version = 0x02, .extraHeaderByte = 9,
              .bytes = all.substr(0, 12)};
  EXPECT_FALSE(feed(first));
  Block second = first;
  second.number = 1;
  second.offset = 3;
  second.timestamp = 2000;
  second.bytes = all.substr(12);
  EXPECT_TRUE(feed(second));
  EXPECT_EQ(*value.extraHeader, ByteVector(all.begin(), all.begin() + 8));
  EXPECT_EQ(*value.data, ByteVector(all.begin() + 8, all.end()));
  EXPECT_EQ(value.timestamp, 1000u);  // the first block's
  EXPECT_EQ(value.extraHeaderByte, 9u);
  EXPECT_EQ(value.extraHeaderVersion, (ExtraHeaderVersion{0, 2, 0}));
}

TEST_F(VectorTransfer, CompletedBytesReachEveryCopyThatSharesTheBuffers) {
  CoreVectorData earlier(value);
  EXPECT_TRUE(feed({.total = 1, .elements = 1, .bytes = bytesOf<uint32_t>({7})}));
  EXPECT_EQ(earlier.data->size(), 4u);
}

TEST_F(VectorTransfer, TrvValueParsesItsHeaderOnCompletion) {
  TrvResultLoggerVectorData logger;
  const std::string header = bytesOf<uint64_t>({0, 0}) + bytesOf<double>({2.5, 0});
  const Block b{.total = 9, .elements = 9, .extraHeaderWords = 8, .version = 0x01,
                .bytes = header + bytesOf<uint32_t>({5})};
  EXPECT_TRUE(assembleVectorTransfer(logger, vectorEvent(b, VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR)->event()));
  EXPECT_EQ(logger.scaling, 2.5);
  EXPECT_TRUE(logger.extraHeaderParsed);
}

TEST_F(VectorTransfer, VersionByteGivesMajorAndMinor) {
  struct Case {
    uint8_t versionByte;
    ExtraHeaderVersion version;
    bool supported;
  };
  for (const Case& c : {Case{0x02, {0, 2, 0}, true}, Case{0x00, {0, 0, 0}, true}, Case{0x3F, {1, 31, 0}, false},
                        Case{0x20, {1, 0, 0}, false}}) {
    TrvScopeVectorData scope;
    const Block b{.total = 17, .elements = 17, .extraHeaderWords = 16, .version = c.versionByte,
                  .bytes = std::string(68, '\x01')};
    const auto event = vectorEvent(b, VQ_VALUE_TYPE_TRV_SCOPE_VECTOR);
    if (c.supported) {
      EXPECT_TRUE(assembleVectorTransfer(scope, event->event()));
      EXPECT_TRUE(scope.extraHeaderParsed);
    } else {
      const std::string numbers = std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + ".0";
      try {
        assembleVectorTransfer(scope, event->event());
        ADD_FAILURE() << numbers;
      } catch (const VQVersionException& e) {
        EXPECT_NE(std::string(e.what()).find("(" + numbers + ")"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(scope.extraHeaderVersion, c.version);
  }
}

TEST_F(VectorTransfer, LostBlockAbortsUntilTheNextFirstBlock) {
  const Block b0{.total = 4, .elements = 1, .bytes = bytesOf<uint32_t>({1})};
  EXPECT_FALSE(feed(b0));
  Block b2 = b0;
  b2.number = 2;
  b2.offset = 2;
  EXPECT_FALSE(feed(b2));
  Block b3 = b0;
  b3.number = 3;
  b3.offset = 3;
  EXPECT_FALSE(feed(b3));
  EXPECT_EQ(errorLines(capture), (std::vector<std::string>{
                                     "Vector transfer: lost block(s) 1 - 1",
                                     "Vector transfer: skipped block 3 due to previous errors"}));
  // A new first block starts over and completes normally.
  EXPECT_FALSE(feed({.total = 2, .elements = 1, .bytes = bytesOf<uint32_t>({8})}));
  EXPECT_TRUE(feed({.number = 1, .total = 2, .offset = 1, .elements = 1, .bytes = bytesOf<uint32_t>({9})}));
  EXPECT_EQ(*value.data, ByteVector({8, 0, 0, 0, 9, 0, 0, 0}));
}

TEST_F(VectorTransfer, DeviceFailureIsHandedOutAsAFailedValue) {
  EXPECT_TRUE(feed({.timestamp = 77, .flags = 2, .bytes = {}}));
  EXPECT_EQ(value.flags, 2);
  EXPECT_EQ(value.timestamp, 77u);
  EXPECT_FALSE(value.isValid());
  EXPECT_EQ(errorLines(capture), std::vector<std::string>{"Vector transfer: transfer from device failed with flags 2"});
  // The next transfer of two blocks is handed out only after its last block.
  EXPECT_FALSE(feed({.total = 2, .elements = 1, .bytes = bytesOf<uint32_t>({1})}));
  EXPECT_TRUE(feed({.number = 1, .total = 2, .offset = 1, .elements = 1, .bytes = bytesOf<uint32_t>({2})}));
  EXPECT_EQ(value.flags, 0);
}

TEST_F(VectorTransfer, InconsistentBlocksAreRejectedWithTheirReason) {
  struct Case {
    Block next;  // fed after a valid first block of a 4-element transfer
    std::string line;
  };
  const Block first{.sequence = 5, .total = 4, .elements = 2, .bytes = bytesOf<uint32_t>({1, 2})};
  const Case cases[] = {
      {{.sequence = 6, .number = 1, .total = 4, .offset = 2, .elements = 2, .bytes = bytesOf<uint32_t>({3, 4})},
       "Vector transfer: sequence number has changed during transfer: 5->6"},
      {{.sequence = 5, .number = 1, .total = 4, .offset = 2, .elements = 1, .elementType = kElementDouble,
        .bytes = bytesOf<double>({3})},
       "Vector transfer: element type has changed during transfer: 2->5"},
      {{.sequence = 5, .number = 1, .total = 4, .offset = 1, .elements = 2, .bytes = bytesOf<uint32_t>({3, 4})},
       "Vector transfer: block offset inconsistency 2 != 1"},
      {{.sequence = 5, .number = 1, .total = 5, .offset = 2, .elements = 2, .bytes = bytesOf<uint32_t>({3, 4})},
       "Vector transfer: total elements inconsistency 4 != 5"},
      {{.sequence = 5, .number = 1, .total = 4, .offset = 2, .elements = 3, .bytes = bytesOf<uint32_t>({3, 4, 5})},
       "Vector transfer: received 5 elements, > 4 expected total elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    orvane::testing::LogCapture lines;
    CoreVectorData v;
    EXPECT_FALSE(assembleVectorTransfer(v, vectorEvent(first)->event()));
    EXPECT_FALSE(assembleVectorTransfer(v, vectorEvent(c.next)->event())) << c.line;
    EXPECT_FALSE(v.transfer.inProgress) << c.line;
    EXPECT_EQ(errorLines(lines), std::vector<std::string>{c.line});
    EXPECT_TRUE(v.data->empty()) << c.line;
  }
}

TEST_F(VectorTransfer, InvalidFirstBlocksAreRejected) {
  struct Case {
    Block block;
    std::string line;
  };
  const Case cases[] = {
      {{.total = 1, .offset = 3, .elements = 1, .bytes = bytesOf<uint32_t>({1})},
       "Vector transfer: invalid block offset 3 for the first block"},
      {{.total = 1, .elements = 1, .elementType = 9, .bytes = bytesOf<uint32_t>({1})},
       "Vector transfer: invalid vector element type 9"},
      {{.total = 1, .elements = 1, .extraHeaderWords = 2, .bytes = bytesOf<uint32_t>({1})},
       "Vector transfer: invalid total elements 1 with an extra header of 8 bytes"},
      {{.total = 0x4000000000000001ull, .elements = 1, .bytes = bytesOf<uint32_t>({1})},
       "Vector transfer: invalid total elements 4611686018427387905 with an extra header of 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    orvane::testing::LogCapture lines;
    CoreVectorData v;
    EXPECT_FALSE(assembleVectorTransfer(v, vectorEvent(c.block)->event())) << c.line;
    EXPECT_EQ(errorLines(lines), std::vector<std::string>{c.line});
  }
}

TEST_F(VectorTransfer, BlockClaimingMoreBytesThanTheEventHoldsIsNotRead) {
  // 2^20 uint32 elements are 4 MiB, more than the 4 MiB - 296 bytes behind the block header.
  const Block huge{.total = 1u << 20, .elements = 1u << 20, .bytes = {}};
  EXPECT_FALSE(feed(huge));
  EXPECT_FALSE(value.transfer.inProgress);
  EXPECT_TRUE(value.transfer.data.empty());
  ASSERT_EQ(errorLines(capture).size(), 1u);
  EXPECT_EQ(errorLines(capture)[0],
            "Vector transfer: block 0 claims 4194304 bytes, more than the 4194008 bytes received");
}

TEST_F(VectorTransfer, NewFirstBlockAbandonsTheTransferInProgressSilently) {
  EXPECT_FALSE(feed({.total = 3, .elements = 1, .bytes = bytesOf<uint32_t>({1})}));
  EXPECT_TRUE(feed({.timestamp = 9, .sequence = 2, .total = 1, .elements = 1, .bytes = bytesOf<uint32_t>({5})}));
  EXPECT_EQ(*value.data, ByteVector({5, 0, 0, 0}));
  EXPECT_EQ(value.timestamp, 9u);
  EXPECT_TRUE(errorLines(capture).empty());
}

}  // namespace
}  // namespace orvane
