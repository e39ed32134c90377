#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <capnp/any.h>
#include <capnp/message.h>

#include "capnp/session_protocol.hpp"
#include "capnp/stream_value.hpp"
#include "foundation/exceptions.hpp"
#include "samples/vq_event.hpp"

namespace orvane::testing {

// Sets the value of a `Value` builder.
using ValueSetter = std::function<void(orvane_capnp::Value::Builder)>;

// Writes `tag` as the raw union tag at `byteOffset` of a struct's data section: the way to
// make a tag the schema does not define.
template <class StructBuilder>
void setRawTag(StructBuilder target, std::size_t byteOffset, std::uint16_t tag) {
  capnp::AnyStruct::Builder raw(kj::mv(target));
  std::memcpy(raw.getDataSection().begin() + byteOffset, &tag, sizeof tag);
}

// The union tag of `Value` sits at data bytes 8 to 9, that of `Result` at bytes 0 to 1.
inline constexpr std::size_t kValueTagOffset = 8;
inline constexpr std::size_t kResultTagOffset = 0;

// Fills an annotated value: metadata with path and timestamp, then the value.
inline void annotate(orvane_capnp::AnnotatedValue::Builder target, std::string_view path, std::uint64_t timestamp,
                     const ValueSetter& setValue) {
  auto metadata = target.initMetadata();
  metadata.setTimestamp(timestamp);
  metadata.setPath(capnp::Text::Reader(path.data(), path.size()));
  setValue(target.initValue());
}

// A value held in a message of its own, for the tests of held values and event writers.
class HeldValue {
 public:
  HeldValue(std::string_view path, std::uint64_t timestamp, const ValueSetter& setValue) {
    annotate(builder(), path, timestamp, setValue);
  }
  // An annotated value left empty, for the tests of absent parts.
  HeldValue() { builder(); }

  orvane_capnp::AnnotatedValue::Builder builder() { return message_->getRoot<orvane_capnp::AnnotatedValue>(); }
  orvane_capnp::AnnotatedValue::Reader reader() { return builder().asReader(); }
  StreamValueView& view() { return view_; }

 private:
  std::unique_ptr<capnp::MallocMessageBuilder> message_ = [] {
    auto message = std::make_unique<capnp::MallocMessageBuilder>();
    message->initRoot<orvane_capnp::AnnotatedValue>();
    return message;
  }();
  StreamValueView view_{reader()};
};

// A `getValues` reply under construction.
class GetValuesReply {
 public:
  // A reply whose `result` list has `entries` entries (unset: `ok` without a value).
  explicit GetValuesReply(unsigned entries) { results().initResult(entries); }
  // A reply without `result`.
  GetValuesReply() { results(); }

  // Entry `i` as `ok`, holding a value of `path`.
  orvane_capnp::AnnotatedValue::Builder ok(unsigned i, std::string_view path, std::uint64_t timestamp,
                                           const ValueSetter& setValue) {
    auto value = results().getResult()[i].initOk();
    annotate(value, path, timestamp, setValue);
    return value;
  }

  // Entry `i` as `err` with the kernel's code and message.
  void err(unsigned i, std::uint32_t code, std::string_view message) {
    auto error = results().getResult()[i].initErr();
    error.setCode(code);
    error.setMessage(capnp::Text::Reader(message.data(), message.size()));
  }

  // The `Result` struct of entry `i`, for raw changes.
  orvane_capnp::Result<orvane_capnp::AnnotatedValue, orvane_capnp::Error>::Builder entry(unsigned i) {
    return results().getResult()[i];
  }

  orvane_capnp::Session::GetValuesResults::Reader reader() { return results().asReader(); }

 private:
  orvane_capnp::Session::GetValuesResults::Builder results() {
    return message_.getRoot<orvane_capnp::Session::GetValuesResults>();
  }

  capnp::MallocMessageBuilder message_;
};

// Setters of the five alternatives.
inline ValueSetter int64Value(std::int64_t v) {
  return [v](orvane_capnp::Value::Builder b) { b.setInt64(v); };
}
inline ValueSetter doubleValue(double v) {
  return [v](orvane_capnp::Value::Builder b) { b.setDouble(v); };
}
inline ValueSetter complexValue(double re, double im) {
  return [re, im](orvane_capnp::Value::Builder b) {
    auto c = b.initComplex();
    c.setReal(re);
    c.setImag(im);
  };
}
inline ValueSetter stringValue(std::string text) {
  return [text = std::move(text)](orvane_capnp::Value::Builder b) {
    b.setString(capnp::Text::Reader(text.data(), text.size()));
  };
}
inline ValueSetter vectorValue(std::uint8_t elementType, std::vector<std::uint8_t> data,
                               std::uint16_t valueType = 67, std::uint32_t extraHeaderInfo = 0) {
  return [=, data = std::move(data)](orvane_capnp::Value::Builder b) {
    auto v = b.initVectorData();
    v.setValueType(valueType);
    v.setVectorElementType(elementType);
    v.setExtraHeaderInfo(extraHeaderInfo);
    v.setData(capnp::Data::Reader(data.data(), data.size()));
  };
}
// A value whose union tag is `tag`, unknown to the schema from 5 on.
inline ValueSetter rawTagValue(std::uint16_t tag) {
  return [tag](orvane_capnp::Value::Builder b) { setRawTag(b, kValueTagOffset, tag); };
}

// The bytes of `values`.
template <class T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The little-endian value of type T at `offset` of the event's area.
template <class T>
T elementField(const VQEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, event.data + offset, sizeof value);
  return value;
}

// An empty event on the heap (the record is 4 MiB).
inline std::unique_ptr<VQEvent> newEvent() { return std::make_unique<VQEvent>(); }

// Checks that `f` throws E with `code` and whose message ends with "Extended information: " +
// `extended` (the form of every client exception that carries extended information).
template <class E, class F>
void expectClientError(F&& f, std::int32_t code, const std::string& extended) {
  try {
    f();
    ADD_FAILURE() << "nothing thrown; expected: " << extended;
  } catch (const E& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_THAT(e.what(), ::testing::EndsWith("Extended information: " + extended));
  }
}

}  // namespace orvane::testing
