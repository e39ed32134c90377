// Feeds a stream of data-server events made of arbitrary bytes through the event processor of
// one path and converts what it returns into one node, as the poll does: vector blocks are
// assembled, TRV values decoded and turned into demodulator samples, raw events appended.
// Whatever the counts, offsets and lengths claim, every step either succeeds within bounded
// memory or throws an exception of the VQException family.
//
// Input: byte 0 picks the value type of the path's first event, byte 1 the settings (bit 0
// demodulator samples wanted, bits 1-4 the poll flags 0 to 3); then records, each a byte that
// picks the event's value type, its count (4 bytes, little endian, folded near the supplied
// bytes), a length (2 bytes) and that many bytes of the value area.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "conversion/event_processors.hpp"
#include "conversion/node_converter.hpp"
#include "foundation/exceptions.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vq_event.hpp"

#include "../fresh_input.hpp"

namespace {

class FixedSession final : public orvane::ConversionSession {
 public:
  double getTimeBase(const std::string&) override { return 1.0 / 60e6; }
  double getMaxDemodRate(const std::string&) override { return 14e6; }
  std::string getString(const orvane::NodePath&) override { return {}; }
};

uint32_t pickType(uint8_t b) { return orvane::kValueTypes[b % orvane::kValueTypes.size()].type; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FixedSession session;
  const std::string path = "/dev1/demods/0/sample";
  const uint32_t firstType = pickType(data[0]);
  const bool demodSamples = (data[1] & 1) != 0;
  const uint32_t pollFlags = (data[1] >> 1) & 0xF;
  orvane::ContinuousTime record;
  std::shared_ptr<orvane::VqNode> node;
  auto processor = orvane::makeEventProcessor(path, firstType, demodSamples, session);

  orvane::fuzz::forgetEarlierLogLines();
  orvane::VQEvent& event = orvane::fuzz::freshEvent();
  size_t written = 0;  // bytes of the value area the previous record of this input left behind
  size_t at = 2;
  while (size - at >= 7) {
    const uint32_t type = pickType(data[at]);
    uint32_t claimed;
    std::memcpy(&claimed, data + at + 1, sizeof claimed);
    uint16_t length;
    std::memcpy(&length, data + at + 5, sizeof length);
    at += 7;
    const size_t bytes = std::min<size_t>(length, size - at);
    std::memset(event.data, 0, written);
    std::memcpy(event.data, data + at, bytes);
    written = bytes;
    at += bytes;
    event.valueType = type;
    event.count = orvane::fuzz::elementCount(claimed, type, bytes);
    orvane::fuzz::foldScopeSampleCount(event, bytes);
    event.value = event.data;
    orvane::setEventPath(event, path);
    try {
      std::unique_ptr<orvane::NodeData> converted = processor->process(event);
      if (!converted) continue;
      orvane::detail::ConverterToVqNodeHelper converter(session, pollFlags, orvane::VQ_API_LEVEL6, record);
      if (node) {
        converter.convertInto(*converted, *node);
      } else {
        node = converter.convert(*converted);
      }
    } catch (const orvane::VQException&) {
    }
  }
  if (node) (void)node->hasNoSamples();
  return 0;
}
