#include "samples/sample_records.hpp"

#include <cmath>
#include <cstring>

#include "foundation/exceptions.hpp"
#include "samples/event_reading.hpp"
#include "samples/sample_signals.hpp"

namespace orvane {

using detail::eventElement;
using detail::readLittleEndian;
using detail::throwWrongValueType;

namespace {

// Copies a whole element into a record whose layout is the element's, byte for byte.
template <class Record>
void copyElement(Record& record, const VQEvent& event, std::size_t index) {
  std::memcpy(&record, eventElement(event, index, sizeof(Record)).data(), sizeof(Record));
}

// The byte array of a type-7 (length at 0) or type-38 (timestamp at 0, length at 8) event;
// the declared length must lie within the value area.
std::string byteArray(const VQEvent& event, std::size_t lengthOffset) {
  const auto area = eventValueArea(event);
  const auto length = readLittleEndian<uint32_t>(area, lengthOffset);
  const std::size_t start = lengthOffset + sizeof(uint32_t);
  if (length > area.size() - start) {
    ORVANE_THROW(VQOutOfRangeException("Byte array of " + std::to_string(length) +
                                       " bytes exceeds the event's value area."));
  }
  return std::string(reinterpret_cast<const char*>(area.data() + start), length);
}

double bitOf(uint32_t word, uint64_t bit) { return static_cast<double>((word >> bit) & 1U); }

}  // namespace

CoreDouble::CoreDouble(const VQEvent& event, std::size_t index) {
  switch (event.valueType) {
    case VQ_VALUE_TYPE_DOUBLE:
      value = readLittleEndian<double>(eventElement(event, index, 8), 0);
      return;
    case VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE: {
      const auto element = eventElement(event, index, 16);
      timestamp = readLittleEndian<uint64_t>(element, 0);
      value = readLittleEndian<double>(element, 8);
      return;
    }
    default:
      throwWrongValueType("CoreDouble", event.valueType);
  }
}

CoreInteger::CoreInteger(const VQEvent& event, std::size_t index) {
  switch (event.valueType) {
    case VQ_VALUE_TYPE_INTEGER:
      value = readLittleEndian<int64_t>(eventElement(event, index, 8), 0);
      return;
    case VQ_VALUE_TYPE_TIMESTAMPED_INTEGER: {
      const auto element = eventElement(event, index, 16);
      timestamp = readLittleEndian<uint64_t>(element, 0);
      value = readLittleEndian<int64_t>(element, 8);
      return;
    }
    default:
      throwWrongValueType("CoreInteger", event.valueType);
  }
}

CoreComplex::CoreComplex(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_COMPLEX) throwWrongValueType("CoreComplex", event.valueType);
  copyElement(*this, event, index);
}

double CoreComplex::component(uint64_t index) const {
  switch (index) {
    case 0: return real;
    case 1: return imag;
    case 2: return sampleAbs(*this);
    case 3: return samplePhase(*this);
    default: throwExceptionIllegalIndex(index);
  }
}

CoreString::CoreString(const VQEvent& event, std::size_t index) {
  if (index != 0) {
    ORVANE_THROW(VQOutOfRangeException("A byte-array event holds one element; element " +
                                       std::to_string(index) + " does not exist."));
  }
  switch (event.valueType) {
    case VQ_VALUE_TYPE_BYTE_ARRAY:
      value = byteArray(event, 0);
      return;
    case VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY:
      timestamp = readLittleEndian<uint64_t>(eventValueArea(event), 0);
      value = byteArray(event, 8);
      return;
    default:
      throwWrongValueType("CoreString", event.valueType);
  }
}

CoreDemodSample::CoreDemodSample(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_DEMOD_SAMPLE) {
    throwWrongValueType("CoreDemodSample", event.valueType);
  }
  copyElement(*this, event, index);
}

double CoreDemodSample::getSignal(uint64_t index) const {
  switch (index) {
    case 0: return x;
    case 1: return y;
    case 2: return sampleAbs(*this);
    case 3: return samplePhase(*this);
    case 4: return frequency;
    case 5: return phase;
    case 6: return auxin0;
    case 7: return auxin1;
    case 8: return bits;
    case 9: return trigger;
    default: return bitSignalValue(trigger, index);
  }
}

CoreImpedanceSample::CoreImpedanceSample(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_IMPEDANCE_SAMPLE) {
    throwWrongValueType("CoreImpedanceSample", event.valueType);
  }
  copyElement(*this, event, index);
}

double CoreImpedanceSample::component(uint64_t index) const {
  switch (index) {
    case 0: return realz;
    case 1: return imagz;
    case 2: return std::sqrt(realz * realz + imagz * imagz);
    case 3: return std::atan2(imagz, realz);
    case 4: return frequency;
    case 5: return phase;
    case 6: return param0;
    case 7: return param1;
    case 8: return flags;
    case 9: return trigger;
    case 10: return drive;
    case 11: return bias;
    default: return bitSignalValue(trigger, index);
  }
}

CoreAuxInSample::CoreAuxInSample(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_AUXIN_SAMPLE) {
    throwWrongValueType("CoreAuxInSample", event.valueType);
  }
  copyElement(*this, event, index);
}

double CoreAuxInSample::getSignal(uint64_t index) const {
  switch (index) {
    case 0: return ch0;
    case 1: return ch1;
    default: throwExceptionIllegalIndex(index);
  }
}

CoreDioSample::CoreDioSample(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_DIO_SAMPLE) throwWrongValueType("CoreDioSample", event.valueType);
  const auto element = eventElement(event, index, 16);
  timestamp = readLittleEndian<uint64_t>(element, 0);
  bits = readLittleEndian<uint32_t>(element, 8);
}

CoreCounterSample::CoreCounterSample(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_COUNTER_SAMPLE) {
    throwWrongValueType("CoreCounterSample", event.valueType);
  }
  copyElement(*this, event, index);
}

double CoreCounterSample::component(uint64_t index) const {
  switch (index) {
    case 0: return counter;
    case 1: return trigger;
    default: return bitSignalValue(trigger, index);
  }
}

CoreTriggerSample::CoreTriggerSample(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_TRIGGER_SAMPLE) {
    throwWrongValueType("CoreTriggerSample", event.valueType);
  }
  const auto element = eventElement(event, index, 40);
  timestamp = readLittleEndian<uint64_t>(element, 0);
  sampleTick = readLittleEndian<uint64_t>(element, 8);
  trigger = readLittleEndian<uint32_t>(element, 16);
  missedTriggers = readLittleEndian<uint32_t>(element, 20);
  awgTrigger = readLittleEndian<uint32_t>(element, 24);
  dio = readLittleEndian<uint32_t>(element, 28);
  sequenceIndex = readLittleEndian<uint32_t>(element, 32);
}

double CoreTriggerSample::component(uint64_t index) const {
  switch (index) {
    case 0: return trigger;
    case 1: return dio;
    case 2: return sequenceIndex;
    default: break;
  }
  if (index >= 100 && index <= 107) return bitOf(trigger, index - 100);
  if (index >= 110 && index <= 113) return bitOf(awgTrigger, index - 110);
  if (index >= 120 && index <= 127) return bitOf(missedTriggers, index - 120);
  throwExceptionIllegalIndex(index);
}

CoreTreeChange::CoreTreeChange(const VQEvent& event, std::size_t index) {
  constexpr std::size_t kNameBytes = 32;
  switch (event.valueType) {
    case VQ_VALUE_TYPE_TREE_CHANGE_V1: {
      const auto element = eventElement(event, index, 36);
      action = readLittleEndian<uint32_t>(element, 0);
      name = detail::boundedText(element.subspan(4), kNameBytes);
      return;
    }
    case VQ_VALUE_TYPE_TREE_CHANGE: {
      const auto element = eventElement(event, index, 48);
      timestamp = readLittleEndian<uint64_t>(element, 0);
      action = readLittleEndian<uint32_t>(element, 8);
      name = detail::boundedText(element.subspan(12), kNameBytes);
      return;
    }
    default:
      throwWrongValueType("CoreTreeChange", event.valueType);
  }
}

CoreAsyncReply::CoreAsyncReply(const VQEvent& event, std::size_t index) {
  if (event.valueType != VQ_VALUE_TYPE_ASYNC_REPLY) throwWrongValueType("CoreAsyncReply", event.valueType);
  const auto element = eventElement(event, index, 24);
  timestamp = readLittleEndian<uint64_t>(element, 0);
  sampletimestamp = readLittleEndian<uint64_t>(element, 8);
  command = readLittleEndian<uint16_t>(element, 16);
  resultcode = readLittleEndian<uint16_t>(element, 18);
  tag = readLittleEndian<uint32_t>(element, 20);
}

}  // namespace orvane
