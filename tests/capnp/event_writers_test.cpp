#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "capnp/api_deserialization.hpp"
#include "capnp_test_support.hpp"
#include "conversion/event_processors.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "samples/sample_records.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::orvane::testing::thrownMessage;

constexpr std::int32_t kInternalErrorCode = 0x800F;
constexpr std::int32_t kLength = 0x8010;

std::string eventPath(const VQEvent& event) { return std::string(event.path); }

// A queue of owned values, as a fair queue keeps them.
class Queue {
 public:
  void push(std::uint64_t timestamp, const ValueSetter& value) {
    HeldValue held("/dev1/ignored", timestamp, value);
    values_.push_back(std::make_unique<OwnedStreamValue>(held.reader()));
  }

  // Fills `event` from the front and drops the values fully written, as a consumer would.
  std::size_t poll(VQEvent& event) {
    const std::size_t passed = fillEventFromQueue("/dev2/demods/0/x", values_.begin(), values_.end(), event);
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(passed));
    return passed;
  }

  std::size_t size() const { return values_.size(); }
  OwnedStreamValue& front() { return *values_.front(); }

 private:
  std::deque<std::unique_ptr<OwnedStreamValue>> values_;
};

// ---- One value into one event ----

TEST(FillEventFromValue, ElementLayoutOfEveryAlternative) {
  struct Field {
    std::size_t offset;
    std::function<void(const VQEvent&, std::size_t)> check;
  };
  auto u64 = [](std::uint64_t v) { return [v](const VQEvent& e, std::size_t o) { EXPECT_EQ(elementField<std::uint64_t>(e, o), v) << o; }; };
  auto u32 = [](std::uint32_t v) { return [v](const VQEvent& e, std::size_t o) { EXPECT_EQ(elementField<std::uint32_t>(e, o), v) << o; }; };
  auto u8 = [](std::uint8_t v) { return [v](const VQEvent& e, std::size_t o) { EXPECT_EQ(elementField<std::uint8_t>(e, o), v) << o; }; };
  auto f64 = [](double v) { return [v](const VQEvent& e, std::size_t o) { EXPECT_EQ(elementField<double>(e, o), v) << o; }; };
  auto i64 = [](std::int64_t v) { return [v](const VQEvent& e, std::size_t o) { EXPECT_EQ(elementField<std::int64_t>(e, o), v) << o; }; };
  struct Case {
    std::string name;
    ValueSetter value;
    std::uint32_t valueType;
    std::uint64_t consumed;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      {"int64", int64Value(-9), 33, 8, {{0, u64(1234)}, {8, i64(-9)}}},
      {"double", doubleValue(0.5), 32, 8, {{0, u64(1234)}, {8, f64(0.5)}}},
      {"complex", complexValue(2, -4), 34, 16, {{0, u64(1234)}, {8, f64(2)}, {16, f64(-4)}}},
      {"string", stringValue("hello"), 38, 5,
       {{0, u64(1234)}, {8, u32(5)}, {12, u8('h')}, {16, u8('o')}, {17, u8(0)}}},
      {"vector, with the kernel's value type and extra header info",
       vectorValue(VQ_VECTOR_ELEMENT_TYPE_UINT32, bytesOf<std::uint32_t>({7, 8, 9}), 71, 0x00010002),
       71, 12,
       {{0, u64(1234)}, {8, u32(0)}, {12, u32(0)}, {16, u64(3)}, {24, u64(0)}, {32, u32(3)}, {36, u8(0)},
        {37, u8(VQ_VECTOR_ELEMENT_TYPE_UINT32)}, {40, u32(0x00010002)}, {296, u32(7)}, {300, u32(8)},
        {304, u32(9)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldValue held("/dev1/Demods/0/x", 1234, c.value);
    auto event = newEvent();
    fillEventFromValue(held.view(), *event);
    EXPECT_EQ(event->valueType, c.valueType);
    EXPECT_EQ(event->count, 1u);
    EXPECT_EQ(eventPath(*event), "/DEV1/DEMODS/0/X");
    EXPECT_EQ(event->value, static_cast<void*>(event->data));
    EXPECT_EQ(held.view().consumed(), c.consumed);
    EXPECT_TRUE(held.view().isFullyConsumed());
    for (const Field& f : c.fields) f.check(*event, f.offset);
  }
}

TEST(FillEventFromValue, AbsentPartsAreNonConformant) {
  HeldValue noValue;
  noValue.builder().initMetadata().setPath("/dev1/x");
  HeldValue noMetadata;
  noMetadata.builder().initValue().setDouble(1);
  for (HeldValue* held : {&noValue, &noMetadata}) {
    auto event = newEvent();
    expectClientError<ApiInternalException>([&] { fillEventFromValue(held->view(), *event); }, kInternalErrorCode,
                                            "Received non-conformant response from server.");
  }
}

// Each limit at its value and one over.
TEST(EventLimits, TextLengthPathLengthAndElementType) {
  struct Case {
    std::string name;
    std::string path;
    ValueSetter value;
    std::function<void(const std::function<void()>&)> outcome;
  };
  const std::string longest(kMaxEventStringBytes, 'a');
  const std::string path255 = "/" + std::string(254, 'p');
  const std::string path256 = "/" + std::string(255, 'p');
  auto accepted = [](const std::function<void()>& fill) { EXPECT_NO_THROW(fill()); };
  const Case cases[] = {
      {"text of 4194287 bytes", "/dev1/x", stringValue(longest), accepted},
      {"text of 4194288 bytes", "/dev1/x", stringValue(longest + "a"),
       [](const std::function<void()>& fill) {
         expectClientError<ApiLengthException>(fill, kLength,
                                               "Received a message containing 4194288 bytes of data. Currently "
                                               "reception of messages longer than 4194304 bytes is not supported.");
       }},
      {"path of 255 bytes", path255, doubleValue(1), accepted},
      {"path of 256 bytes", path256, doubleValue(1),
       [](const std::function<void()>& fill) {
         expectClientError<ApiLengthException>(
             fill, kLength, "The node path '/" + std::string(49, 'P') + "...' is too long (256 bytes, max allowed is 255 bytes)");
       }},
      {"element type 8", "/dev1/x", vectorValue(VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, std::vector<std::uint8_t>(32)),
       accepted},
      {"element type 9", "/dev1/x", vectorValue(9, std::vector<std::uint8_t>(32)),
       [](const std::function<void()>& fill) {
         expectClientError<ApiInternalException>(fill, kInternalErrorCode,
                                                 "Received vector data with type indentifier '9', which is not a "
                                                 "valid identifier (expected a value in the range 0-8).");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldValue held(c.path, 1, c.value);
    auto event = newEvent();
    c.outcome([&] { fillEventFromValue(held.view(), *event); });
  }
}

TEST(EventLimits, LongestPathIsStoredUpperCased) {
  const std::string path = "/dev1/" + std::string(249, 'q');
  HeldValue held(path, 1, doubleValue(1));
  auto event = newEvent();
  fillEventFromValue(held.view(), *event);
  EXPECT_EQ(eventPath(*event), "/DEV1/" + std::string(249, 'Q'));
}

TEST(EventLimits, ARefusedValueStaysUnconsumed) {
  HeldValue held("/dev1/x", 1, stringValue(std::string(kMaxEventStringBytes + 1, 'b')));
  auto event = newEvent();
  EXPECT_THROW(fillEventFromValue(held.view(), *event), ApiLengthException);
  EXPECT_EQ(held.view().consumed(), 0u);
  EXPECT_FALSE(held.view().isFullyConsumed());
}

TEST(EventLimits, VectorDataMustHoldWholeElements) {
  HeldValue held("/dev1/x", 1, vectorValue(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, std::vector<std::uint8_t>(12)));
  auto event = newEvent();
  expectClientError<ApiInternalException>(
      [&] { fillEventFromValue(held.view(), *event); }, kInternalErrorCode,
      "Received vector data of 12 bytes, which is not a whole number of elements of 8 bytes.");
  EXPECT_EQ(held.view().consumed(), 0u);
}

TEST(EventValueType, UnknownAlternativeIsRefused) {
  HeldValue held("/dev1/x", 1, rawTagValue(5));
  auto event = newEvent();
  EXPECT_EQ(thrownMessage<VQException>([&] { fillEventFromValue(held.view(), *event); }),
            "Value::Reader contains an unknown union alternative");
  Queue queue;
  queue.push(1, rawTagValue(6));
  EXPECT_EQ(thrownMessage<VQException>([&] { queue.poll(*event); }),
            "Value::Reader contains an unknown union alternative");
}

// ---- Runs of queued values ----

TEST(FillEventFromQueue, ScalarsOfOnePathShareAnEvent) {
  Queue queue;
  for (int i = 0; i < 10; ++i) queue.push(100 + i, doubleValue(i * 0.5));
  auto event = newEvent();
  EXPECT_EQ(queue.poll(*event), 10u);
  EXPECT_EQ(event->valueType, 32u);
  EXPECT_EQ(event->count, 10u);
  EXPECT_EQ(eventPath(*event), "/DEV2/DEMODS/0/X");
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(elementField<std::uint64_t>(*event, 16 * i), 100 + i);
    EXPECT_EQ(elementField<double>(*event, 16 * i + 8), static_cast<double>(i) * 0.5);
  }
  EXPECT_EQ(queue.size(), 0u);
}

TEST(FillEventFromQueue, AnEventHoldsAsManyScalarsAsFit) {
  struct Case {
    std::string name;
    ValueSetter value;
    std::size_t limit;
  };
  const Case cases[] = {
      {"int64", int64Value(1), kMaxEventSize / 16},
      {"complex", complexValue(1, 1), kMaxEventSize / 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue;
    for (std::size_t i = 0; i < c.limit + 3; ++i) queue.push(i, c.value);
    auto event = newEvent();
    EXPECT_EQ(queue.poll(*event), c.limit);
    EXPECT_EQ(event->count, c.limit);
    EXPECT_EQ(queue.poll(*event), 3u);
    EXPECT_EQ(event->count, 3u);
  }
}

// An event carries one element layout: a value of another alternative ends it and opens the
// next one.
TEST(FillEventFromQueue, AnotherAlternativeEndsTheEvent) {
  Queue queue;
  queue.push(1, int64Value(10));
  queue.push(2, int64Value(11));
  queue.push(3, complexValue(1, 2));
  queue.push(4, doubleValue(3));
  queue.push(5, stringValue("s"));
  queue.push(6, stringValue("t"));
  auto event = newEvent();
  struct Expected {
    std::size_t passed;
    std::uint32_t valueType;
    std::uint32_t count;
  };
  for (const Expected& e : {Expected{2, 33, 2}, Expected{1, 34, 1}, Expected{1, 32, 1}, Expected{1, 38, 1},
                            Expected{1, 38, 1}}) {
    SCOPED_TRACE(e.valueType);
    EXPECT_EQ(queue.poll(*event), e.passed);
    EXPECT_EQ(event->valueType, e.valueType);
    EXPECT_EQ(event->count, e.count);
  }
  EXPECT_EQ(queue.size(), 0u);
}

// 1048576 doubles leave the queue in three events; only the third removes the value.
TEST(FillEventFromQueue, LargeVectorTravelsInBlocks) {
  std::vector<double> doubles(1048576);
  std::iota(doubles.begin(), doubles.end(), 0.0);
  Queue queue;
  queue.push(555, vectorValue(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, bytesOf(doubles)));
  struct Block {
    std::size_t passed;
    std::uint32_t number;
    std::uint64_t offset;
    std::uint32_t elements;
  };
  const Block blocks[] = {{0, 0, 0, 524250}, {0, 1, 524250, 524250}, {1, 2, 1048500, 76}};
  auto event = newEvent();
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.number);
    EXPECT_EQ(queue.poll(*event), b.passed);
    EXPECT_EQ(event->valueType, 67u);
    EXPECT_EQ(event->count, 1u);
    EXPECT_EQ(elementField<std::uint64_t>(*event, 0), 555u);
    EXPECT_EQ(elementField<std::uint32_t>(*event, 12), b.number);
    EXPECT_EQ(elementField<std::uint64_t>(*event, 16), 1048576u);
    EXPECT_EQ(elementField<std::uint64_t>(*event, 24), b.offset);
    EXPECT_EQ(elementField<std::uint32_t>(*event, 32), b.elements);
    EXPECT_EQ(elementField<double>(*event, 296), static_cast<double>(b.offset));
  }
  EXPECT_EQ(queue.size(), 0u);
}

// Sample records sent as vector data of their value type (demodulator samples, 64 bytes
// each) become the event's elements, as many per event as fit (65536 of 64 bytes), without a
// vector header; a value of more records goes on in the next event.
TEST(FillEventFromQueue, SampleRecordsBecomeTheEventsElements) {
  constexpr std::size_t kRecord = 64;
  constexpr std::size_t kRecords = 65536 + 3;
  std::vector<std::uint64_t> words(kRecords * kRecord / 8);
  for (std::size_t i = 0; i < kRecords; ++i) words[i * kRecord / 8] = 1000 + i;  // each record's timestamp
  Queue queue;
  queue.push(7, vectorValue(VQ_VECTOR_ELEMENT_TYPE_UINT8, bytesOf(words), VQ_VALUE_TYPE_DEMOD_SAMPLE));
  const struct {
    std::size_t passed;
    std::uint32_t count;
    std::uint64_t first;
  } events[] = {{0, 65536, 1000}, {1, 3, 1000 + 65536}};
  auto event = newEvent();
  for (const auto& e : events) {
    EXPECT_EQ(queue.poll(*event), e.passed);
    EXPECT_EQ(event->valueType, static_cast<std::uint32_t>(VQ_VALUE_TYPE_DEMOD_SAMPLE));
    ASSERT_EQ(event->count, e.count);
    const CoreDemodSample first(*event, 0);
    const CoreDemodSample last(*event, e.count - 1);
    EXPECT_EQ(first.timestamp, e.first);
    EXPECT_EQ(last.timestamp, e.first + e.count - 1);
  }
  EXPECT_EQ(queue.size(), 0u);
}

TEST(FillEventFromQueue, EmptyVectorIsOneEventAndConsumedAtOnce) {
  Queue queue;
  queue.push(1, vectorValue(VQ_VECTOR_ELEMENT_TYPE_FLOAT, {}));
  auto event = newEvent();
  EXPECT_EQ(queue.poll(*event), 1u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(elementField<std::uint64_t>(*event, 16), 0u);
  EXPECT_EQ(elementField<std::uint32_t>(*event, 32), 0u);
}

TEST(FillEventFromQueue, EmptyRunLeavesTheEventAlone) {
  Queue queue;
  auto event = newEvent();
  event->count = 7;
  EXPECT_EQ(queue.poll(*event), 0u);
  EXPECT_EQ(event->count, 7u);
}

// The vector blocks, fed to the receiver's block assembly, give back the vector that was sent,
// extra header and all.
TEST(FillEventFromQueue, BlocksReassembleIntoTheOriginalVector) {
  std::vector<std::uint32_t> words(1500000);
  std::iota(words.begin(), words.end(), 1u);
  words[0] = 0xc0ffee;  // two words of extra header
  words[1] = 0xbeef;
  Queue queue;
  queue.push(999, vectorValue(VQ_VECTOR_ELEMENT_TYPE_UINT32, bytesOf(words), 67, 2));
  detail::CoreVectorDeserializer deserializer("/dev2/demods/0/x");
  auto event = newEvent();
  std::unique_ptr<NodeData> assembled;
  int events = 0;
  while (queue.size() > 0) {
    queue.poll(*event);
    ++events;
    auto data = deserializer.process(*event);
    if (data) assembled = std::move(data);
  }
  EXPECT_EQ(events, 2);
  auto* holder = dynamic_cast<detail::NodeDataHolder<CoreVectorData>*>(assembled.get());
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->values.size(), 1u);
  const CoreVectorData& vector = holder->values.front();
  EXPECT_EQ(vector.timestamp, 999u);
  EXPECT_EQ(vector.elementType, VQ_VECTOR_ELEMENT_TYPE_UINT32);
  const std::vector<std::uint32_t> payload(words.begin() + 2, words.end());
  EXPECT_EQ(*vector.data, bytesOf(payload));
  EXPECT_EQ(*vector.extraHeader, bytesOf<std::uint32_t>({0xc0ffee, 0xbeef}));
}

// A lazily read reply writes a vector block by block through its view.
TEST(FillEventFromValue, AViewContinuesWithTheNextBlock) {
  HeldValue held("/dev1/x", 3, vectorValue(VQ_VECTOR_ELEMENT_TYPE_UINT8, std::vector<std::uint8_t>(kMaxEventVectorBlockBytes + 10, 1)));
  auto event = newEvent();
  fillEventFromValue(held.view(), *event);
  EXPECT_FALSE(held.view().isFullyConsumed());
  fillEventFromValue(held.view(), *event);
  EXPECT_TRUE(held.view().isFullyConsumed());
  EXPECT_EQ(elementField<std::uint32_t>(*event, 12), 1u);
  EXPECT_EQ(elementField<std::uint32_t>(*event, 32), 10u);
}

}  // namespace
}  // namespace orvane
