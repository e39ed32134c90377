#pragma once

#include <cstdint>
#include <memory>

#include "capnp/session_protocol.hpp"

namespace orvane {

// Where a producer of values (a subscription, a fetch) delivers them, one at a time.
// What an implementation must know: the value handed to `push` is valid during the call only;
// a sink that keeps it copies it (`OwnedStreamValue`).
template <class T>
class Sink {
 public:
  // Takes one value. An exception ends the producer's current delivery with that exception.
  virtual void push(T value) = 0;
  virtual ~Sink() = default;
};

// The sink of streamed session values.
using AnnotatedValueSink = Sink<orvane_capnp::AnnotatedValue::Reader>;

// One session value on its way into event records, with the count of its payload bytes
// already written out. Scalars and strings are written in one go; a vector may take several
// events. What a caller must know: the count belongs to the one caller that fills events from
// the value; nothing here is locked.
class StreamValue {
 public:
  // The held value.
  virtual orvane_capnp::AnnotatedValue::Reader reader() const = 0;
  virtual ~StreamValue() = default;

  // Payload bytes already handed out; 0 at first, it only grows.
  std::uint64_t consumed() const noexcept { return consumed_; }

  // Payload bytes of the held value: 8 for int64 and double, 16 for complex, the text's length
  // (without terminator) for a string, the data's byte count for vector data. A union tag the
  // schema does not define throws `VQException` "Value::Reader contains an unknown union
  // alternative".
  std::uint64_t payloadSize() const;

  // True when the value has no `value` at all, or when every payload byte has been handed out.
  bool isFullyConsumed() const;

  // Counts `bytes` more payload bytes as handed out.
  void advance(std::uint64_t bytes) noexcept { consumed_ += bytes; }

 protected:
  StreamValue() = default;
  StreamValue(const StreamValue&) = default;
  StreamValue& operator=(const StreamValue&) = default;

 private:
  std::uint64_t consumed_ = 0;
};

// A private copy of one value, independent of the message it came from (the form in which
// queues keep streamed values). The copy is one flat buffer of the value's size plus the
// root pointer. A buffer let go goes back to a small cache of its thread, from which the next
// copies of like size on that thread take theirs: a fresh buffer for every large value costs
// a page fault per page.
class OwnedStreamValue : public StreamValue {
 public:
  // Copies `value`. A message that cannot be read whole (a pointer out of bounds, a traversal
  // limit reached) throws the library's exception.
  explicit OwnedStreamValue(orvane_capnp::AnnotatedValue::Reader value);

  orvane_capnp::AnnotatedValue::Reader reader() const override { return reader_; }

  // Words of the private copy, root pointer included.
  std::size_t wordCount() const noexcept { return wordCount_; }

 private:
  // Gives a buffer back to its thread's cache (or frees it when the cache is full).
  struct Recycle {
    std::size_t capacity;  // words of the buffer, at least the copy's
    void operator()(capnp::word* words) const noexcept;
  };

  std::unique_ptr<capnp::word[], Recycle> words_;
  std::size_t wordCount_ = 0;
  orvane_capnp::AnnotatedValue::Reader reader_;
};

// A value that lives in a message owned elsewhere (an entry of a fetched reply). What a caller
// must know: the owner keeps that message alive for as long as the view is used.
class StreamValueView : public StreamValue {
 public:
  explicit StreamValueView(orvane_capnp::AnnotatedValue::Reader value) : reader_(value) {}

  orvane_capnp::AnnotatedValue::Reader reader() const override { return reader_; }

 private:
  orvane_capnp::AnnotatedValue::Reader reader_;
};

}  // namespace orvane
