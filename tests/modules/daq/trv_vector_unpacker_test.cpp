#include <gtest/gtest.h>

#include <cstring>

#include "daq_test_events.hpp"
#include "event_builder.hpp"
#include "fake_connection.hpp"
#include "modules/daq/trv_vector_unpacker.hpp"
#include "session/client_session.hpp"

namespace orvane::test {
namespace {

using orvane::testing::bytesOf;
using orvane::testing::vectorEvent;

constexpr std::uint64_t kStepTicks = 4;  // 60 MHz clock / 14 MHz maximum rate: 4 ticks per sample

// The pieces of one TRV demodulator vector of `samples` pairs (i, -i), split into events of at
// most `unitsPerPiece` 8-byte units; the first timestamp is 1000 and the step one sample.
std::vector<std::unique_ptr<orvane::testing::EventBuilder>> trvPieces(const std::string& path, std::uint64_t samples,
                                                                     std::uint64_t unitsPerPiece,
                                                                     std::uint32_t sequence = 1) {
  std::string bytes = bytesOf<std::uint64_t>({1000}) + bytesOf<std::uint32_t>({1, 0}) + std::string(16, '\0') +
                      bytesOf<double>({0.5}) + std::string(8, '\0');
  for (std::uint64_t i = 0; i < samples; ++i) {
    bytes += bytesOf<std::int64_t>({static_cast<std::int64_t>(i), -static_cast<std::int64_t>(i)});
  }
  const std::uint64_t units = bytes.size() / 8;
  std::vector<std::unique_ptr<orvane::testing::EventBuilder>> pieces;
  for (std::uint64_t offset = 0; offset < units; offset += unitsPerPiece) {
    const std::uint64_t n = std::min(unitsPerPiece, units - offset);
    pieces.push_back(vectorEvent({.sequence = sequence,
                                  .number = static_cast<std::uint32_t>(pieces.size()),
                                  .total = units,
                                  .offset = offset,
                                  .elements = static_cast<std::uint32_t>(n),
                                  .elementType = 3,
                                  .extraHeaderWords = 12,
                                  .version = 0x01,
                                  .bytes = offset == 0 ? bytes.substr(0, n * 8) : bytes.substr(offset * 8, n * 8)},
                                 VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, path));
  }
  return pieces;
}

class TrvVectorUnpackerTest : public ::testing::Test {
 protected:
  TrvVectorUnpackerTest() {
    auto connection = std::make_unique<FakeConnection>();
    session = std::make_unique<ClientSession>("localhost", 8004, std::move(connection), VQ_API_LEVEL6);
    session->connect();
  }

  std::unique_ptr<ClientSession> session;
  std::unique_ptr<VQEvent> event = makeEventBuffer();
};

TEST_F(TrvVectorUnpackerTest, VectorsLeaveInBlocksOfAtMost65536Samples) {
  struct Case {
    std::uint64_t samples, unitsPerPiece;
    std::vector<std::uint32_t> blocks;
  };
  const Case cases[] = {
      {100000, 1u << 20, {65536, 34464}},
      {100000, 30000, {65536, 34464}},
      {65536, 50000, {65536}},
      {10, 7, {10}},
  };
  for (const Case& c : cases) {
    TrvVectorUnpacker unpacker(*session);
    const auto pieces = trvPieces("/DEV1/DEMODS/0/SAMPLE", c.samples, c.unitsPerPiece);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_FALSE(unpacker.take(*event)) << "nothing complete before the last piece";
      unpacker.feed(pieces[i]->event());
    }
    std::uint64_t next = 0;
    for (const std::uint32_t expected : c.blocks) {
      ASSERT_TRUE(unpacker.take(*event)) << c.samples;
      EXPECT_EQ(event->valueType, VQ_VALUE_TYPE_DEMOD_SAMPLE);
      ASSERT_EQ(event->count, expected);
      EXPECT_EQ(getEventPath(*event), "/DEV1/DEMODS/0/SAMPLE");
      for (const std::uint64_t k : {std::uint64_t{0}, std::uint64_t{expected} - 1}) {
        const CoreDemodSample sample(*event, k);
        const std::uint64_t i = next + k;
        EXPECT_EQ(sample.timestamp, 1000 + i * kStepTicks);
        EXPECT_EQ(sample.x, 0.5 * static_cast<double>(i));
        EXPECT_EQ(sample.y, -0.5 * static_cast<double>(i));
        EXPECT_TRUE(std::isnan(sample.frequency));
      }
      next += expected;
    }
    EXPECT_FALSE(unpacker.take(*event));
    EXPECT_EQ(unpacker.vectorCount("/DEV1/DEMODS/0/SAMPLE"), 1u);  // only the one in assembly
  }
}

TEST_F(TrvVectorUnpackerTest, PiecesAndOtherEventsAndForgetting) {
  TrvVectorUnpacker unpacker(*session);
  const auto pieces = trvPieces("/dev1/demods/1/sample", 100, 40);
  unpacker.feed(pieces[0]->event());
  EXPECT_FALSE(unpacker.take(*event));
  EXPECT_EQ(unpacker.vectorCount("/dev1/demods/1/sample"), 1u);

  // Another value type makes an empty entry and never a block.
  fillEvent(*event, VQ_VALUE_TYPE_DEMOD_SAMPLE, std::vector{demodSample(5, 1.0)}, "/dev1/demods/2/sample");
  unpacker.feed(*event);
  EXPECT_EQ(unpacker.vectorCount("/DEV1/DEMODS/2/SAMPLE"), 1u);
  EXPECT_FALSE(TrvVectorUnpacker::consumeVectorPiece(*event));
  EXPECT_EQ(event->count, 1u);

  std::memcpy(event.get(), &pieces[1]->event(), sizeof(VQEvent));
  EXPECT_TRUE(TrvVectorUnpacker::consumeVectorPiece(*event));
  EXPECT_FALSE(eventHasData(*event));

  // A piece that never completes goes with its path, in any letter case.
  EXPECT_EQ(unpacker.remove("/DEV1/DEMODS/1/SAMPLE"), 1u);
  EXPECT_EQ(unpacker.vectorCount("/dev1/demods/1/sample"), 0u);
  unpacker.clear();
  EXPECT_EQ(unpacker.vectorCount("/DEV1/DEMODS/2/SAMPLE"), 0u);
}

}  // namespace
}  // namespace orvane::test
