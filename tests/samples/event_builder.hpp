#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "samples/vq_event.hpp"

namespace orvane::testing {

// Packs a `VQEvent` byte by byte, as the data server's values arrive: little-endian fields
// written one after another into the value area, element by element. Tests state every
// offset and width themselves, so the layouts are checked independently of the code that
// reads them.
//
//   EventBuilder b(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, "/dev1/demods/0/rate");
//   b.u64(100).f64(1.5).endElement();
//   const VQEvent& event = b.event();
class EventBuilder {
 public:
  explicit EventBuilder(uint32_t valueType, std::string_view path = "/dev1/test/value")
      : event_(std::make_unique<VQEvent>()) {
    event_->valueType = valueType;
    event_->value = event_->data;
    setEventPath(*event_, path);
  }

  EventBuilder& u8(uint8_t v) { return put(v); }
  EventBuilder& u16(uint16_t v) { return put(v); }
  EventBuilder& i16(int16_t v) { return put(v); }
  EventBuilder& u32(uint32_t v) { return put(v); }
  EventBuilder& u64(uint64_t v) { return put(v); }
  EventBuilder& i32(int32_t v) { return put(v); }
  EventBuilder& i64(int64_t v) { return put(v); }
  EventBuilder& f32(float v) { return put(v); }
  EventBuilder& f64(double v) { return put(v); }

  // Raw bytes, written as they are.
  EventBuilder& bytes(std::string_view text) {
    reserve(text.size());
    std::memcpy(event_->data + offset_, text.data(), text.size());
    offset_ += text.size();
    return *this;
  }

  // `n` bytes of the given value (reserved fields, padding, fill patterns).
  EventBuilder& fill(std::size_t n, uint8_t value = 0) {
    reserve(n);
    std::memset(event_->data + offset_, value, n);
    offset_ += n;
    return *this;
  }

  // Pads with zeros up to `offset` bytes from the start of the current element.
  EventBuilder& padElementTo(std::size_t offset) {
    const std::size_t written = offset_ - elementStart_;
    if (written > offset) throw std::logic_error("element already longer than the pad target");
    return fill(offset - written);
  }

  // Moves the write position to `offset` in the value area.
  EventBuilder& seek(std::size_t offset) {
    if (offset > kMaxEventSize) throw std::logic_error("seek beyond the value area");
    offset_ = offset;
    return *this;
  }

  // Ends one element: the count grows by one and the next element starts here.
  EventBuilder& endElement() {
    ++event_->count;
    elementStart_ = offset_;
    return *this;
  }

  // Overrides the count, for events whose count disagrees with their bytes.
  EventBuilder& count(uint32_t n) {
    event_->count = n;
    return *this;
  }

  // Bytes written into the value area so far (the write position).
  std::size_t size() const { return offset_; }

  const VQEvent& event() const { return *event_; }
  VQEvent& event() { return *event_; }

 private:
  template <class T>
  EventBuilder& put(T v) {
    reserve(sizeof v);
    std::memcpy(event_->data + offset_, &v, sizeof v);  // the test host is little-endian
    offset_ += sizeof v;
    return *this;
  }

  void reserve(std::size_t n) const {
    if (n > kMaxEventSize - offset_) throw std::logic_error("event value area overflow");
  }

  std::unique_ptr<VQEvent> event_;
  std::size_t offset_ = 0;
  std::size_t elementStart_ = 0;
};

// One block of a vector transfer, as the fields of a vector-transfer element.
struct Block {
  uint64_t timestamp = 1000;
  uint32_t sequence = 1;
  uint32_t number = 0;
  uint64_t total = 0;
  uint64_t offset = 0;
  uint32_t elements = 0;
  uint8_t flags = 0;
  uint8_t elementType = 2;  // uint32
  uint16_t extraHeaderWords = 0;
  uint8_t version = 0;
  uint8_t extraHeaderByte = 0;
  std::string bytes;  // the block's data, extra header included
};

// A vector event carrying one block, packed field by field at the offsets of the element.
inline std::unique_ptr<EventBuilder> vectorEvent(const Block& b, uint32_t valueType = VQ_VALUE_TYPE_VECTOR_DATA,
                                                 std::string_view path = "/dev1/vec") {
  auto e = std::make_unique<EventBuilder>(valueType, path);
  e->u64(b.timestamp).u32(b.sequence).u32(b.number).u64(b.total).u64(b.offset).u32(b.elements);
  e->u8(b.flags).u8(b.elementType).fill(2).u16(b.extraHeaderWords).u8(b.version).u8(b.extraHeaderByte);
  e->padElementTo(296).bytes(b.bytes).endElement();
  return e;
}

// The bytes of the values, little-endian, one after another.
template <class T>
std::string bytesOf(std::initializer_list<T> values) {
  std::string s(values.size() * sizeof(T), '\0');
  std::memcpy(s.data(), std::data(values), s.size());
  return s;
}

}  // namespace orvane::testing
