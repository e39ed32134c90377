#pragma once

// Conversions between the session protocol's values and the client's: typed reads of fetched
// values, the decodings of the other replies, event records filled from held values, and
// values encoded for writing. All are plain functions over readers and builders; they keep
// no state besides the consumed count of a `StreamValue`.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "capnp/session_protocol.hpp"
#include "capnp/stream_value.hpp"
#include "connection/client_connection.hpp"
#include "foundation/vector_element_type.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

using GetValuesResponse = orvane_capnp::Session::GetValuesResults::Reader;

// ---- Limits of the event records ----

// Bytes of a string value that one event can carry (the area minus timestamp, length and
// terminator).
inline constexpr std::size_t kMaxEventStringBytes = kMaxEventSize - 17;
// Bytes of vector data in one event block; a multiple of every element size.
inline constexpr std::size_t kMaxEventVectorBlockBytes = 4194000;
// Characters of a node path that an event can carry.
inline constexpr std::size_t kMaxEventPathLength = kEventPathSize - 1;

// ---- The typed errors of the conversions ----

// The texts by which refusals name the requested types and the value alternatives.
template <class T>
inline constexpr std::string_view kTypeText = std::string_view();
template <>
inline constexpr std::string_view kTypeText<double> = "double";
template <>
inline constexpr std::string_view kTypeText<std::int64_t> = "int64_t";
template <>
inline constexpr std::string_view kTypeText<std::complex<double>> = "class std::complex<double>";
template <>
inline constexpr std::string_view kTypeText<std::vector<std::uint8_t>> =
    "class std::vector<unsigned char,class std::allocator<unsigned char> >";
template <>
inline constexpr std::string_view kTypeText<orvane_capnp::Complex::Reader> =
    "class orvane_capnp::Complex::Reader";
template <>
inline constexpr std::string_view kTypeText<capnp::Text::Reader> = "class capnp::Text::Reader";
template <>
inline constexpr std::string_view kTypeText<orvane_capnp::VectorData::Reader> =
    "class orvane_capnp::VectorData::Reader";

namespace detail {
[[noreturn]] void throwUnexpectedType(std::string_view path, std::string_view requested,
                                      std::string_view actual);
}  // namespace detail

// Throws `ApiInternalException` "Cannot get the value at path '<path>' as a <Requested> because
// it is of type <Actual> and the two types are incompatible".
template <class Requested, class Actual>
[[noreturn]] void throwUnexpectedType(std::string_view path) {
  static_assert(!kTypeText<Requested>.empty() && !kTypeText<Actual>.empty());
  detail::throwUnexpectedType(path, kTypeText<Requested>, kTypeText<Actual>);
}

// Throws `ApiServerException` with the error's code as status code and its message as the
// extended information.
[[noreturn]] void rethrowServerError(orvane_capnp::Error::Reader error);

// Logs "Server returned an empty response, which is not allowed" (warning), then throws
// `ApiInternalException` "Received non-conformant response from server.".
[[noreturn]] void throwEmptyResponse();

// Throws `ApiInternalException` "Received vector data with type indentifier '<type>', which is
// not a valid identifier (expected a value in the range 0-8).".
[[noreturn]] void throwInvalidElementType(std::uint32_t elementType);

// Throws `ApiInternalException` "Received vector data of <size> bytes, which is not a whole
// number of elements of <element size> bytes.".
[[noreturn]] void throwPartialVectorElement(std::uint64_t size, std::size_t elementSize);

// Throws `ApiLengthException` "Received a message containing <size> bytes of data. Currently
// reception of messages longer than 4194304 bytes is not supported.".
[[noreturn]] void throwMessageTooLong(std::uint64_t size);

// Throws `ApiLengthException` "The node path '<first 50 characters>...' is too long (<length>
// bytes, max allowed is 255 bytes)".
[[noreturn]] void throwPathTooLong(std::string_view path);

// ---- Reading fetched values ----

// The value of the first entry of a reply that fetched one path. An absent or empty `result`
// list is refused with `throwEmptyResponse`; an `err` entry with `rethrowServerError`; an
// unknown tag with the `Result` union error. Further entries are not read.
orvane_capnp::AnnotatedValue::Reader firstResultValue(GetValuesResponse response);

// The first value of the reply as T: double, int64_t, std::complex<double> or
// std::vector<uint8_t>. Strictly typed: a double only from `double`, an integer only from
// `int64`, a complex only from `complex`, bytes only from `string` (the text's bytes without
// its terminator). Any other combination throws `throwUnexpectedType` naming the value's path.
template <class T>
T getValueAs(GetValuesResponse response);

extern template double getValueAs<double>(GetValuesResponse);
extern template std::int64_t getValueAs<std::int64_t>(GetValuesResponse);
extern template std::complex<double> getValueAs<std::complex<double>>(GetValuesResponse);
extern template std::vector<std::uint8_t> getValueAs<std::vector<std::uint8_t>>(GetValuesResponse);

// ---- Decoding the other replies ----

// A write or subscription succeeded unless its `result` holds `err` with an `Error`, which is
// rethrown (`rethrowServerError`). An absent `result` is refused with `throwEmptyResponse`.
void parseResponse(orvane_capnp::Session::SetValueResults::Reader response);
void parseResponse(orvane_capnp::Session::SubscribeResults::Reader response);

// The JSON text of a listing, up to its first NUL; an absent text is `throwEmptyResponse`.
JsonString parseResponse(orvane_capnp::Session::ListNodesJsonResults::Reader response);

// The listed paths in list order, each up to its first NUL; an absent list is
// `throwEmptyResponse`.
std::vector<std::string> parseResponse(orvane_capnp::Session::ListNodesResults::Reader response);

// ---- Filling event records ----

// The event value type of a value: 33 for int64, 32 for double, 34 for complex, 38 for a
// string, the value's own `valueType` for vector data. An unknown tag throws the `Value`
// union error.
std::uint32_t eventValueType(orvane_capnp::Value::Reader value);

// Stores `path` upper-cased (ASCII, as the classic locale maps it) with its terminator in the
// event. A path longer than 255 bytes throws `throwPathTooLong` and leaves the event as it was.
void storeEventPath(std::string_view path, VQEvent& event);

// Writes element `index` of the event from the held value (strings and vector data are one
// element at the start of the area) and counts the payload bytes written as consumed; returns
// the number of elements written. Vector data whose value type is a sample record type (value
// type 3, demodulator samples, and every other type of fixed element size) holds such records:
// they are written as the event's elements, as many as fit, without a vector header, as the
// binary-message road delivers them. Points the event's element pointer at its own area.
// Throws, leaving the consumed count unchanged:
// `throwEmptyResponse` for a value without `value`, `throwMessageTooLong` for a string of
// more than 4194287 bytes, the vector refusals of `writeVectorBlock`, the union error for an
// unknown tag, and `VQOutOfRangeException` for a scalar index beyond the area.
std::uint32_t writeEventElement(StreamValue& value, VQEvent& event, std::size_t index);

// Writes the vector element of the next block of `vector` into `element` (the start of an
// event's area): the block starting `consumed` bytes into the data, at most 4194000 bytes.
// Returns the data bytes copied. An element type above 8 throws `throwInvalidElementType`,
// data that is not a whole number of elements `throwPartialVectorElement`.
std::uint64_t writeVectorBlock(orvane_capnp::VectorData::Reader vector, std::uint64_t consumed,
                               std::uint64_t timestamp, std::span<std::uint8_t, kMaxEventSize> element);

// One value into one event: value type, the path of the value's metadata and the next part of
// the payload (one element; the next block of vector data, or the next records). A value without `value` or
// without metadata is `throwEmptyResponse`.
void fillEventFromValue(StreamValue& value, VQEvent& event);

namespace detail {

// The held value behind an element of a queue: the element itself or what it points to.
template <class T>
StreamValue& heldValue(T& element) {
  if constexpr (std::is_base_of_v<StreamValue, std::remove_cv_t<T>>) {
    return element;
  } else {
    return *element;
  }
}

// The shape of an event made from a run of queued values: the alternative of the first
// value, which every element of the event shares, and how many elements fit.
struct QueueEventShape {
  orvane_capnp::Value::Which alternative;
  std::size_t limit;
};

// Sets the value type and the path of an event for a run whose first value is `first`.
QueueEventShape startQueueEvent(std::string_view path, const StreamValue& first, VQEvent& event);

// True when `value` may join an event of `shape`: its `value` has the same alternative.
bool joinsQueueEvent(const QueueEventShape& shape, const StreamValue& value);

}  // namespace detail

// Fills one event from the queued values of one node path, from `first` up to `end`
// (elements that are `StreamValue`s or point to them), and returns how many values were fully
// written out. The event takes as many values as fit of the first value's kind: up to 262144
// int64 or double values, 174762 complex values, one block of one string or vector, or the
// next sample records of one vector of records (the event's count is then theirs). It
// ends at the first value of another alternative, which waits for the next event. A vector
// larger than one block stays at the front and continues with its next block next time. An
// empty run leaves the event untouched and returns 0. Only the first value of a run can be
// refused (the refusals of `writeEventElement`, or the union error for an unknown tag): a later
// value that could not be written does not join the event and comes first in the next one.
template <std::forward_iterator It>
std::size_t fillEventFromQueue(std::string_view path, It first, It end, VQEvent& event) {
  if (first == end) return 0;
  const detail::QueueEventShape shape = detail::startQueueEvent(path, detail::heldValue(*first), event);
  std::size_t written = 0;
  std::size_t passed = 0;
  event.count = 0;
  for (It current = first; current != end && written < shape.limit;) {
    StreamValue& value = detail::heldValue(*current);
    if (written > 0 && !detail::joinsQueueEvent(shape, value)) break;
    event.count += writeEventElement(value, event, written);
    ++written;
    if (value.isFullyConsumed()) {
      ++current;
      ++passed;
    }
  }
  return passed;
}

// ---- Encoding values for writing ----

void encodeValue(orvane_capnp::Value::Builder value, std::int64_t integer);
void encodeValue(orvane_capnp::Value::Builder value, double number);
void encodeValue(orvane_capnp::Value::Builder value, std::complex<double> number);
// The text up to its first NUL.
void encodeValue(orvane_capnp::Value::Builder value, std::string_view text);
// Vector data of uint8 elements holding the bytes.
void encodeValue(orvane_capnp::Value::Builder value, std::span<const std::uint8_t> bytes);
// Vector data of `count` elements of `elementType` read from `data`, which holds at least
// count x element size bytes. An asciiz vector ends at its first NUL within count bytes. An
// element type outside the table encodes no data bytes.
void encodeValue(orvane_capnp::Value::Builder value, const void* data,
                 VQVectorElementType_enum elementType, std::uint64_t count);

}  // namespace orvane
