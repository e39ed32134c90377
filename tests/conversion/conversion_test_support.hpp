#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../samples/event_builder.hpp"
#include "conversion/conversion_session.hpp"
#include "device/node_path.hpp"

namespace orvane::testing {

// A client session that answers from fixed values and records what it was asked.
class FakeConversionSession final : public ConversionSession {
 public:
  double getTimeBase(const std::string& path) override {
    timeBaseRequests.push_back(path);
    return timeBase;
  }
  double getMaxDemodRate(const std::string& path) override {
    demodRateRequests.push_back(path);
    return maxDemodRate;
  }
  std::string getString(const NodePath& path) override {
    stringRequests.push_back(path.str());
    const auto found = strings.find(path.str());
    return found == strings.end() ? std::string() : found->second;
  }

  double timeBase = 1.0 / 60e6;
  double maxDemodRate = 14e6;
  std::map<std::string, std::string> strings;
  std::vector<std::string> timeBaseRequests;
  std::vector<std::string> demodRateRequests;
  std::vector<std::string> stringRequests;
};

// One block of a vector transfer, as the fields of a `VQVectorData` element.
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
inline std::unique_ptr<EventBuilder> vectorEvent(const Block& b, uint32_t valueType, std::string_view path) {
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
