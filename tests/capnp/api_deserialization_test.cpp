#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capnp/api_deserialization.hpp"
#include "capnp_test_support.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::orvane::testing::thrownMessage;
using ::testing::ElementsAre;

constexpr std::int32_t kInternal = 0x800F;
constexpr std::int32_t kNonConformant = kInternal;
const std::string kNonConformantText = "Received non-conformant response from server.";

// ---- Typed reads of a fetched value ----

// Every requested type against every alternative: exactly one alternative is read, the others
// are refused with both type texts and the value's own path.
TEST(GetValueAs, StrictTypingMatrix) {
  struct Alternative {
    std::string name;
    ValueSetter value;
    std::string typeText;
  };
  const Alternative alternatives[] = {
      {"int64", int64Value(-42), "int64_t"},
      {"double", doubleValue(2.5), "double"},
      {"complex", complexValue(1.5, -0.5), "class orvane_capnp::Complex::Reader"},
      {"string", stringValue("ab\x01"), "class capnp::Text::Reader"},
      {"vectorData", vectorValue(0, {1, 2, 3}), "class orvane_capnp::VectorData::Reader"},
  };
  struct Requested {
    std::string typeText;
    std::string accepts;  // the one alternative read
    std::string expected;  // what it reads, as text
    std::function<std::string(GetValuesResponse)> read;
  };
  const Requested requested[] = {
      {"double", "double", "2.500000", [](GetValuesResponse r) { return std::to_string(getValueAs<double>(r)); }},
      {"int64_t", "int64", "-42", [](GetValuesResponse r) { return std::to_string(getValueAs<std::int64_t>(r)); }},
      {"class std::complex<double>", "complex", "1.500000,-0.500000",
       [](GetValuesResponse r) {
         const auto c = getValueAs<std::complex<double>>(r);
         return std::to_string(c.real()) + "," + std::to_string(c.imag());
       }},
      {"class std::vector<unsigned char,class std::allocator<unsigned char> >", "string", "97 98 1 ",
       [](GetValuesResponse r) {
         std::string text;
         for (std::uint8_t b : getValueAs<std::vector<std::uint8_t>>(r)) text += std::to_string(b) + " ";
         return text;
       }},
  };
  for (const Requested& req : requested) {
    for (const Alternative& alt : alternatives) {
      SCOPED_TRACE(req.typeText + " from " + alt.name);
      GetValuesReply reply(1);
      reply.ok(0, "/dev8/sigouts/0/on", 10, alt.value);
      if (alt.name == req.accepts) {
        EXPECT_EQ(req.read(reply.reader()), req.expected);
        continue;
      }
      expectClientError<ApiInternalException>([&] { req.read(reply.reader()); }, kInternal,
                                              "Cannot get the value at path '/dev8/sigouts/0/on' as a " +
                                                  req.typeText + " because it is of type " + alt.typeText +
                                                  " and the two types are incompatible");
    }
  }
}

TEST(GetValueAs, EmptyTextGivesNoBytes) {
  GetValuesReply reply(1);
  reply.ok(0, "/dev1/x", 1, stringValue(""));
  EXPECT_TRUE(getValueAs<std::vector<std::uint8_t>>(reply.reader()).empty());
}

TEST(FirstResultValue, ReadsOnlyTheFirstEntry) {
  GetValuesReply reply(2);
  reply.ok(0, "/dev1/a", 5, int64Value(1));
  reply.err(1, 0x8000, "never read");
  EXPECT_EQ(std::string(firstResultValue(reply.reader()).getMetadata().getPath().cStr()), "/dev1/a");
}

TEST(FirstResultValue, KernelErrorIsRethrownWithItsCodeAndMessage) {
  GetValuesReply reply(1);
  reply.err(0, 0x8006, "Node not readable");
  expectClientError<ApiServerException>([&] { getValueAs<double>(reply.reader()); }, 0x8006,
                                        "Node not readable");
}

// An absent list and an empty one are the same non-conformant reply: element 0 of an empty
// list is never read.
TEST(FirstResultValue, MissingResultIsNonConformant) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<GetValuesReply>()> make;
  };
  const Case cases[] = {
      {"absent", [] { return std::make_unique<GetValuesReply>(); }},
      {"empty", [] { return std::make_unique<GetValuesReply>(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto reply = c.make();
    expectClientError<ApiInternalException>([&] { firstResultValue(reply->reader()); }, kNonConformant,
                                            kNonConformantText);
    EXPECT_EQ(log.count(logging::Severity::warning, "Server returned an empty response, which is not allowed"), 1u);
  }
}

TEST(FirstResultValue, UnknownTagsAreRefused) {
  GetValuesReply resultTag(1);
  setRawTag(resultTag.entry(0), kResultTagOffset, 2);
  EXPECT_EQ(thrownMessage<VQException>([&] { firstResultValue(resultTag.reader()); }),
            "Result::Reader contains an unknown union alternative");

  GetValuesReply valueTag(1);
  valueTag.ok(0, "/dev1/x", 1, rawTagValue(5));
  EXPECT_EQ(thrownMessage<VQException>([&] { getValueAs<double>(valueTag.reader()); }),
            "Value::Reader contains an unknown union alternative");
}

// ---- The other replies ----

TEST(ParseResponse, WriteAndSubscribeResults) {
  struct Case {
    std::string name;
    std::function<void(orvane_capnp::Result<orvane_capnp::Void, orvane_capnp::Error>::Builder)> fill;
    std::int32_t code;  // 0: success
    std::string extended;
  };
  const Case cases[] = {
      {"ok", [](auto r) { r.initOk(); }, 0, ""},
      {"err with an Error", [](auto r) {
         auto e = r.initErr();
         e.setCode(0x8009);
         e.setMessage("read-only node");
       }, 0x8009, "read-only node"},
      {"err without an Error", [](auto r) { setRawTag(r, kResultTagOffset, 1); }, 0, ""},
      {"unknown tag", [](auto r) { setRawTag(r, kResultTagOffset, 7); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder setMessage;
    auto set = setMessage.initRoot<orvane_capnp::Session::SetValueResults>();
    c.fill(set.initResult());
    capnp::MallocMessageBuilder subscribeMessage;
    auto subscribe = subscribeMessage.initRoot<orvane_capnp::Session::SubscribeResults>();
    c.fill(subscribe.initResult());
    if (c.code == 0) {
      EXPECT_NO_THROW(parseResponse(set.asReader()));
      EXPECT_NO_THROW(parseResponse(subscribe.asReader()));
    } else {
      expectClientError<ApiServerException>([&] { parseResponse(set.asReader()); }, c.code, c.extended);
      expectClientError<ApiServerException>([&] { parseResponse(subscribe.asReader()); }, c.code, c.extended);
    }
  }
}

TEST(ParseResponse, ListingsUpToTheirFirstNul) {
  capnp::MallocMessageBuilder listMessage;
  auto list = listMessage.initRoot<orvane_capnp::Session::ListNodesResults>();
  auto paths = list.initPaths(3);
  paths.set(0, "/dev1/a");
  paths.set(1, capnp::Text::Reader("/dev1/b\0junk", 12));
  paths.set(2, "");
  EXPECT_THAT(parseResponse(list.asReader()), ElementsAre("/dev1/a", "/dev1/b", ""));

  capnp::MallocMessageBuilder jsonMessage;
  auto json = jsonMessage.initRoot<orvane_capnp::Session::ListNodesJsonResults>();
  json.setNodeProps(capnp::Text::Reader("{\"a\":1}\0tail", 12));
  EXPECT_EQ(parseResponse(json.asReader()).text, "{\"a\":1}");
}

TEST(ParseResponse, AbsentListingsAreNonConformant) {
  capnp::MallocMessageBuilder listMessage;
  auto list = listMessage.initRoot<orvane_capnp::Session::ListNodesResults>();
  expectClientError<ApiInternalException>([&] { parseResponse(list.asReader()); }, kNonConformant,
                                          kNonConformantText);
  capnp::MallocMessageBuilder jsonMessage;
  auto json = jsonMessage.initRoot<orvane_capnp::Session::ListNodesJsonResults>();
  expectClientError<ApiInternalException>([&] { parseResponse(json.asReader()); }, kNonConformant,
                                          kNonConformantText);
  capnp::MallocMessageBuilder setMessage;
  auto set = setMessage.initRoot<orvane_capnp::Session::SetValueResults>();
  expectClientError<ApiInternalException>([&] { parseResponse(set.asReader()); }, kNonConformant,
                                          kNonConformantText);
}

// ---- Encoding values for writing ----

TEST(EncodeValue, EveryClientType) {
  const std::vector<double> doubles{1.0, -2.0, 3.5};
  const char asciiz[] = {'a', 'b', 'c', '\0', 'd', 'e', 'f'};
  const char unterminated[] = {'x', 'y', 'z'};
  struct Case {
    std::string name;
    std::function<void(orvane_capnp::Value::Builder)> encode;
    orvane_capnp::Value::Which which;
    std::function<void(orvane_capnp::Value::Reader)> check;
  };
  using Which = orvane_capnp::Value::Which;
  auto vectorIs = [](std::uint8_t elementType, std::vector<std::uint8_t> bytes) {
    return [=](orvane_capnp::Value::Reader v) {
      const auto vector = v.getVectorData();
      EXPECT_EQ(vector.getValueType(), 0);
      EXPECT_EQ(vector.getVectorElementType(), elementType);
      EXPECT_EQ(vector.getExtraHeaderInfo(), 0u);
      const auto data = vector.getData();
      EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), bytes);
    };
  };
  const Case cases[] = {
      {"int64", [](auto b) { encodeValue(b, std::int64_t{-7}); }, Which::INT64,
       [](auto v) { EXPECT_EQ(v.getInt64(), -7); }},
      {"double", [](auto b) { encodeValue(b, 0.25); }, Which::DOUBLE, [](auto v) { EXPECT_EQ(v.getDouble(), 0.25); }},
      {"complex", [](auto b) { encodeValue(b, std::complex<double>(1, -3)); }, Which::COMPLEX,
       [](auto v) {
         EXPECT_EQ(v.getComplex().getReal(), 1);
         EXPECT_EQ(v.getComplex().getImag(), -3);
       }},
      {"text cut at its first NUL", [](auto b) { encodeValue(b, std::string("abc\0def", 7)); }, Which::STRING,
       [](auto v) { EXPECT_EQ(std::string(v.getString().cStr()), "abc"); }},
      {"bytes", [](auto b) { encodeValue(b, std::vector<std::uint8_t>{0, 255, 7}); }, Which::VECTOR_DATA,
       vectorIs(VQ_VECTOR_ELEMENT_TYPE_UINT8, {0, 255, 7})},
      {"vector of doubles", [&](auto b) { encodeValue(b, doubles.data(), VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 3); },
       Which::VECTOR_DATA, vectorIs(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, bytesOf(doubles))},
      {"empty vector", [&](auto b) { encodeValue(b, doubles.data(), VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 0); },
       Which::VECTOR_DATA, vectorIs(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, {})},
      {"asciiz cut at its first NUL", [&](auto b) { encodeValue(b, asciiz, VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, 7); },
       Which::VECTOR_DATA, vectorIs(VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 'b', 'c'})},
      {"asciiz without NUL keeps its count",
       [&](auto b) { encodeValue(b, unterminated, VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, 3); }, Which::VECTOR_DATA,
       vectorIs(VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'x', 'y', 'z'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto params = message.initRoot<orvane_capnp::Session::SetValueParams>();
    // Start from another alternative so that the encoding must replace it whole.
    params.initValue().initVectorData().setExtraHeaderInfo(99);
    c.encode(params.getValue());
    const auto value = params.asReader().getValue();
    ASSERT_EQ(value.which(), c.which);
    c.check(value);
  }
}

}  // namespace
}  // namespace orvane
