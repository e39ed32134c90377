// Appends data-server events made of arbitrary bytes to the node of their value type, with
// arbitrary sample-loss settings: whatever the counts, lengths and timestamps claim, appending
// either succeeds within bounded memory or throws an exception of the VQException family.
//
// Input: byte 0 picks the value type, byte 1 the settings (bit 0 detect, bit 1 fill holes,
// bit 2 throw on loss, bit 3 equisampled, bit 4 a second chunk), bytes 2-5 the count (little
// endian, folded near the supplied bytes), the rest the value area. The event is appended
// twice, so that the second block meets the first at its junction.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/exceptions.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vq_event.hpp"

#include "../fresh_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const orvane::ValueTypeInfo& info = orvane::kValueTypes[data[0] % orvane::kValueTypes.size()];
  const uint8_t settings = data[1];
  uint32_t claimed;
  std::memcpy(&claimed, data + 2, sizeof claimed);
  const size_t payload = std::min(size - 6, orvane::kMaxEventSize);

  orvane::VQEvent& event = orvane::fuzz::freshEvent();
  event.valueType = info.type;
  event.count = orvane::fuzz::elementCount(claimed, info.type, payload);
  event.value = event.data;
  orvane::setEventPath(event, "/dev1/fuzz/value");
  std::memcpy(event.data, data + 6, payload);
  orvane::fuzz::foldScopeSampleCount(event, payload);

  try {
    auto node = orvane::makeNodeWithChunk(info.type, orvane::VQ_API_LEVEL6);
    node->setDetectSampleLoss(settings & 1);
    node->setFillHoles(settings & 2);
    node->setThrowOnSampleLoss(settings & 4);
    node->setEquisampled(settings & 8);
    if (settings & 16) node->growBy(1);
    for (int i = 0; i < 2; ++i) {
      try {
        node->appendData(event);
      } catch (const orvane::VQException&) {
      }
    }
    (void)node->hasNoSamples();
  } catch (const orvane::VQException&) {
  }
  return 0;
}
