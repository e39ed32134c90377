#include "capnp/api_deserialization.hpp"

#include <algorithm>
#include <cstring>

#include <boost/format.hpp>

#include "foundation/logging.hpp"

// The typed errors, the reads of fetched values, the decodings of the other replies and the
// encoding of values for writing.

namespace orvane {

// ---- The typed errors ----

namespace detail {

void throwUnexpectedType(std::string_view path, std::string_view requested, std::string_view actual) {
  ORVANE_THROW(ApiInternalException(
      (boost::format("Cannot get the value at path '%1%' as a %2% because it is of type %3% and "
                     "the two types are incompatible") %
       path % requested % actual)
          .str()));
}

}  // namespace detail

void rethrowServerError(orvane_capnp::Error::Reader error) {
  const capnp::Text::Reader message = error.getMessage();
  // The protocol carries the code unsigned; the client's result codes are the same 32 bits.
  ORVANE_THROW(ApiServerException(static_cast<std::int32_t>(error.getCode()),
                                  std::string_view(message.cStr(), message.size())));
}

void throwEmptyResponse() {
  ORVANE_LOG(warning) << "Server returned an empty response, which is not allowed";
  ORVANE_THROW(ApiInternalException("Received non-conformant response from server."));
}

void throwInvalidElementType(std::uint32_t elementType) {
  ORVANE_THROW(ApiInternalException(
      (boost::format("Received vector data with type indentifier '%d', which is not a valid "
                     "identifier (expected a value in the range %d-%d).") %
       elementType % VQ_VECTOR_ELEMENT_TYPE_UINT8 % VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE)
          .str()));
}

void throwPartialVectorElement(std::uint64_t size, std::size_t elementSize) {
  ORVANE_THROW(ApiInternalException(
      (boost::format("Received vector data of %1% bytes, which is not a whole number of elements "
                     "of %2% bytes.") %
       size % elementSize)
          .str()));
}

void throwMessageTooLong(std::uint64_t size) {
  ORVANE_THROW(ApiLengthException(
      (boost::format("Received a message containing %1% bytes of data. Currently reception of "
                     "messages longer than %2% bytes is not supported.") %
       size % kMaxEventSize)
          .str()));
}

void throwPathTooLong(std::string_view path) {
  ORVANE_THROW(ApiLengthException(
      (boost::format("The node path '%1$.50s...' is too long (%2% bytes, max allowed is %3% bytes)") %
       path % path.size() % kMaxEventPathLength)
          .str()));
}

// ---- Reading fetched values ----

orvane_capnp::AnnotatedValue::Reader firstResultValue(GetValuesResponse response) {
  // An empty list is refused like an absent one: element 0 of it does not exist.
  if (!response.hasResult() || response.getResult().size() == 0) throwEmptyResponse();
  struct FirstValue {
    orvane_capnp::AnnotatedValue::Reader operator()(orvane_capnp::AnnotatedValue::Reader ok) const { return ok; }
    orvane_capnp::AnnotatedValue::Reader operator()(orvane_capnp::Error::Reader err) const {
      rethrowServerError(err);
    }
  };
  return doVisit(response.getResult()[0], FirstValue{});
}

namespace {

// Reads the alternative that matches T and refuses every other one.
template <class T>
struct StrictValue {
  std::string_view path;

  template <class Actual>
  T operator()(Actual actual) const {
    if constexpr (std::is_same_v<T, double> && std::is_same_v<Actual, double>) {
      return actual;
    } else if constexpr (std::is_same_v<T, std::int64_t> && std::is_same_v<Actual, std::int64_t>) {
      return actual;
    } else if constexpr (std::is_same_v<T, std::complex<double>> &&
                         std::is_same_v<Actual, orvane_capnp::Complex::Reader>) {
      return {actual.getReal(), actual.getImag()};
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> &&
                         std::is_same_v<Actual, capnp::Text::Reader>) {
      return std::vector<std::uint8_t>(actual.begin(), actual.end());
    } else {
      throwUnexpectedType<T, Actual>(path);
    }
  }
};

}  // namespace

template <class T>
T getValueAs(GetValuesResponse response) {
  const orvane_capnp::AnnotatedValue::Reader value = firstResultValue(response);
  const capnp::Text::Reader path = value.getMetadata().getPath();
  return doVisit(value.getValue(), StrictValue<T>{std::string_view(path.cStr(), path.size())});
}

template double getValueAs<double>(GetValuesResponse);
template std::int64_t getValueAs<std::int64_t>(GetValuesResponse);
template std::complex<double> getValueAs<std::complex<double>>(GetValuesResponse);
template std::vector<std::uint8_t> getValueAs<std::vector<std::uint8_t>>(GetValuesResponse);

// ---- Decoding the other replies ----

namespace {

// The text up to its first NUL: the protocol's texts may carry one inside.
std::string textUpToNul(capnp::Text::Reader text) {
  const char* begin = text.begin();
  return std::string(begin, std::find(begin, text.end(), '\0'));
}

template <class Results>
void parseVoidResult(Results response) {
  if (!response.hasResult()) throwEmptyResponse();
  const auto result = response.getResult();
  // Anything but an `err` that carries an `Error` is success, whatever the tag says.
  if (result.which() == decltype(result.which())::ERR && result.hasErr()) {
    rethrowServerError(result.getErr());
  }
}

}  // namespace

void parseResponse(orvane_capnp::Session::SetValueResults::Reader response) { parseVoidResult(response); }

void parseResponse(orvane_capnp::Session::SubscribeResults::Reader response) { parseVoidResult(response); }

JsonString parseResponse(orvane_capnp::Session::ListNodesJsonResults::Reader response) {
  if (!response.hasNodeProps()) throwEmptyResponse();
  return JsonString{textUpToNul(response.getNodeProps())};
}

std::vector<std::string> parseResponse(orvane_capnp::Session::ListNodesResults::Reader response) {
  if (!response.hasPaths()) throwEmptyResponse();
  std::vector<std::string> paths;
  const auto list = response.getPaths();
  paths.reserve(list.size());
  for (capnp::Text::Reader path : list) paths.push_back(textUpToNul(path));
  return paths;
}

// ---- Encoding values for writing ----

void encodeValue(orvane_capnp::Value::Builder value, std::int64_t integer) { value.setInt64(integer); }

void encodeValue(orvane_capnp::Value::Builder value, double number) { value.setDouble(number); }

void encodeValue(orvane_capnp::Value::Builder value, std::complex<double> number) {
  orvane_capnp::Complex::Builder complex = value.initComplex();
  complex.setReal(number.real());
  complex.setImag(number.imag());
}

void encodeValue(orvane_capnp::Value::Builder value, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  value.setString(capnp::Text::Reader(text.data(), text.size()));
}

void encodeValue(orvane_capnp::Value::Builder value, std::span<const std::uint8_t> bytes) {
  encodeValue(value, bytes.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, bytes.size());
}

void encodeValue(orvane_capnp::Value::Builder value, const void* data,
                 VQVectorElementType_enum elementType, std::uint64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (elementType == VQ_VECTOR_ELEMENT_TYPE_ASCIIZ && count > 0) {
    count = static_cast<std::uint64_t>(std::find(bytes, bytes + count, 0) - bytes);
  }
  const std::size_t size = count * vectorElementSize(elementType);
  orvane_capnp::VectorData::Builder vector = value.initVectorData();
  vector.setValueType(0);
  vector.setVectorElementType(static_cast<std::uint8_t>(elementType));
  vector.setExtraHeaderInfo(0);
  vector.setData(capnp::Data::Reader(size > 0 ? bytes : nullptr, size));
}

}  // namespace orvane
