#include "capnp/stream_value.hpp"

#include <capnp/message.h>

namespace orvane {

std::uint64_t StreamValue::payloadSize() const {
  struct PayloadSize {
    std::uint64_t operator()(std::int64_t) const { return sizeof(std::int64_t); }
    std::uint64_t operator()(double) const { return sizeof(double); }
    std::uint64_t operator()(orvane_capnp::Complex::Reader) const { return 2 * sizeof(double); }
    std::uint64_t operator()(capnp::Text::Reader text) const { return text.size(); }
    std::uint64_t operator()(orvane_capnp::VectorData::Reader vector) const {
      return vector.getData().size();
    }
  };
  return doVisit(reader().getValue(), PayloadSize{});
}

bool StreamValue::isFullyConsumed() const {
  if (!reader().hasValue()) return true;
  return consumed() >= payloadSize();
}

OwnedStreamValue::OwnedStreamValue(orvane_capnp::AnnotatedValue::Reader value) {
  // The copy's layout is the compact one that `copyToUnchecked` writes: the root pointer and
  // then exactly the value's words. A value-initialised array is zero-filled, as a message
  // builder requires.
  wordCount_ = value.totalSize().wordCount + 1;
  words_.reset(new capnp::word[wordCount_]());
  capnp::copyToUnchecked(value, kj::arrayPtr(words_.get(), wordCount_));
  reader_ = capnp::readMessageUnchecked<orvane_capnp::AnnotatedValue>(words_.get());
}

}  // namespace orvane
