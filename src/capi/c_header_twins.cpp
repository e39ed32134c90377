// Holds the C header's enumerations, sizes and records equal to their twins in the library's
// own headers. The C header spells every value out so that a C program needs nothing else, and
// the library converts between the two by value or by cast; a value changed on one side only
// fails the build here.
//
// The header is read as a client reads it (without ORVANE_BUILDING_CAPI), inside a namespace of
// its own, so that its C declarations and the library's stand side by side. This file is left
// out of batched compilation for that reason, and nothing may include the header before it.

#undef ORVANE_BUILDING_CAPI
#include <cstddef>
#include <cstdint>

namespace client {
#include "orvane/vqapi.h"
}  // namespace client

#include "foundation/api_level.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/vector_element_type.hpp"
#include "nodes/chunk_header_record.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"

namespace {

// Enumerators of two enumerations compared by value.
template <class A, class B>
constexpr bool sameValue(A a, B b) {
  return static_cast<long long>(a) == static_cast<long long>(b);
}

// A value of the header and the library's value of the same name.
#define ORVANE_SAME_VALUE(name) static_assert(sameValue(client::name, orvane::name), #name)
// The element types: the library declares them outside its namespace, as the header does.
#define ORVANE_SAME_ELEMENT_TYPE(name) static_assert(sameValue(client::name, ::name), #name)
// A field of two records at the same offset.
#define ORVANE_SAME_OFFSET(c, cField, cpp, cppField) \
  static_assert(offsetof(client::c, cField) == offsetof(orvane::cpp, cppField), #c "." #cField)

// ---- Result codes

ORVANE_SAME_VALUE(VQ_SUCCESS);
ORVANE_SAME_VALUE(VQ_WARNING_GENERAL);
ORVANE_SAME_VALUE(VQ_WARNING_UNDERRUN);
ORVANE_SAME_VALUE(VQ_WARNING_OVERFLOW);
ORVANE_SAME_VALUE(VQ_WARNING_NOT_FOUND);
ORVANE_SAME_VALUE(VQ_WARNING_NO_ASYNC);
ORVANE_SAME_VALUE(VQ_WARNING_INVALID_KEYWORD);
ORVANE_SAME_VALUE(VQ_ERROR_GENERAL);
ORVANE_SAME_VALUE(VQ_ERROR_USB);
ORVANE_SAME_VALUE(VQ_ERROR_MALLOC);
ORVANE_SAME_VALUE(VQ_ERROR_MUTEX_INIT);
ORVANE_SAME_VALUE(VQ_ERROR_MUTEX_DESTROY);
ORVANE_SAME_VALUE(VQ_ERROR_MUTEX_LOCK);
ORVANE_SAME_VALUE(VQ_ERROR_MUTEX_UNLOCK);
ORVANE_SAME_VALUE(VQ_ERROR_THREAD_START);
ORVANE_SAME_VALUE(VQ_ERROR_THREAD_JOIN);
ORVANE_SAME_VALUE(VQ_ERROR_SOCKET_INIT);
ORVANE_SAME_VALUE(VQ_ERROR_SOCKET_CONNECT);
ORVANE_SAME_VALUE(VQ_ERROR_HOSTNAME);
ORVANE_SAME_VALUE(VQ_ERROR_CONNECTION);
ORVANE_SAME_VALUE(VQ_ERROR_TIMEOUT);
ORVANE_SAME_VALUE(VQ_ERROR_COMMAND);
ORVANE_SAME_VALUE(VQ_ERROR_SERVER_INTERNAL);
ORVANE_SAME_VALUE(VQ_ERROR_LENGTH);
ORVANE_SAME_VALUE(VQ_ERROR_FILE);
ORVANE_SAME_VALUE(VQ_ERROR_DUPLICATE);
ORVANE_SAME_VALUE(VQ_ERROR_READONLY);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_NOT_VISIBLE);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_IN_USE);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_INTERFACE);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_CONNECTION_TIMEOUT);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_DIFFERENT_INTERFACE);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_NEEDS_FW_UPGRADE);
ORVANE_SAME_VALUE(VQ_ERROR_GET_DATA_TYPE_MISMATCH);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_NOT_FOUND);
ORVANE_SAME_VALUE(VQ_ERROR_NOT_SUPPORTED);
ORVANE_SAME_VALUE(VQ_ERROR_TOO_MANY_SESSIONS);
ORVANE_SAME_VALUE(VQ_ERROR_NOT_SUPPORTED_ON_DEVICE);
ORVANE_SAME_VALUE(VQ_ERROR_INVALID_ARGUMENT);
ORVANE_SAME_VALUE(VQ_ERROR_WRITE_ONLY);
ORVANE_SAME_VALUE(VQ_ERROR_SAMPLE_LOSS);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_FIRST);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_LAST);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_NACK_WITHOUT_PAYLOAD);
ORVANE_SAME_VALUE(VQ_ERROR_DEVICE_TOO_MANY_PENDING);
static_assert(sizeof(client::VQResult_enum) == sizeof(orvane::VQResult_enum));

// ---- API levels

ORVANE_SAME_VALUE(VQ_API_LEVEL0);
ORVANE_SAME_VALUE(VQ_API_LEVEL1);
ORVANE_SAME_VALUE(VQ_API_LEVEL4);
ORVANE_SAME_VALUE(VQ_API_LEVEL5);
ORVANE_SAME_VALUE(VQ_API_LEVEL6);
static_assert(sizeof(client::VQAPIVersion_enum) == sizeof(orvane::VQAPIVersion_enum));

// ---- Value types

ORVANE_SAME_VALUE(VQ_VALUE_TYPE_NONE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_DOUBLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_INTEGER);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_DEMOD_SAMPLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_SCOPE_WAVE_V1);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_AUXIN_SAMPLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_DIO_SAMPLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_BYTE_ARRAY);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_PWA_WAVE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TREE_CHANGE_V1);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TIMESTAMPED_INTEGER);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_COMPLEX);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_SCOPE_WAVE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_SCOPE_WAVE_EX);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_COUNTER_SAMPLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TRIGGER_SAMPLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TREE_CHANGE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_ASYNC_REPLY);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_SWEEPER_WAVE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_SPECTRUM_WAVE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_ADVISOR_WAVE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_VECTOR_DATA);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_IMPEDANCE_SAMPLE);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TRV_SCOPE_VECTOR);
ORVANE_SAME_VALUE(VQ_VALUE_TYPE_TRV_DEMOD_VECTOR);

// ---- Vector element types

ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_UINT8);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_UINT16);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_UINT32);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_UINT64);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_FLOAT);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_DOUBLE);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_ASCIIZ);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT);
ORVANE_SAME_ELEMENT_TYPE(VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);

// ---- The poll event: a caller's record is filled as the library's (vqAPIPollDataEx)

static_assert(VQ_EVENT_DATA_SIZE == orvane::kMaxEventSize);
static_assert(VQ_EVENT_PATH_SIZE == orvane::kEventPathSize);
static_assert(sizeof(client::VQEvent) == sizeof(orvane::VQEvent));
ORVANE_SAME_OFFSET(VQEvent, valueType, VQEvent, valueType);
ORVANE_SAME_OFFSET(VQEvent, count, VQEvent, count);
ORVANE_SAME_OFFSET(VQEvent, path, VQEvent, path);
ORVANE_SAME_OFFSET(VQEvent, value, VQEvent, value);
ORVANE_SAME_OFFSET(VQEvent, data, VQEvent, data);

// ---- The elements of poll events, which the library reads as its own sample records

static_assert(sizeof(client::VQDemodSample) == sizeof(orvane::CoreDemodSample));
ORVANE_SAME_OFFSET(VQDemodSample, timeStamp, CoreDemodSample, timestamp);
ORVANE_SAME_OFFSET(VQDemodSample, x, CoreDemodSample, x);
ORVANE_SAME_OFFSET(VQDemodSample, y, CoreDemodSample, y);
ORVANE_SAME_OFFSET(VQDemodSample, frequency, CoreDemodSample, frequency);
ORVANE_SAME_OFFSET(VQDemodSample, phase, CoreDemodSample, phase);
ORVANE_SAME_OFFSET(VQDemodSample, dioBits, CoreDemodSample, bits);
ORVANE_SAME_OFFSET(VQDemodSample, trigger, CoreDemodSample, trigger);
ORVANE_SAME_OFFSET(VQDemodSample, auxIn0, CoreDemodSample, auxin0);
ORVANE_SAME_OFFSET(VQDemodSample, auxIn1, CoreDemodSample, auxin1);
static_assert(sizeof(client::VQAuxInSample) == sizeof(orvane::CoreAuxInSample));
ORVANE_SAME_OFFSET(VQAuxInSample, timeStamp, CoreAuxInSample, timestamp);
ORVANE_SAME_OFFSET(VQAuxInSample, ch0, CoreAuxInSample, ch0);
ORVANE_SAME_OFFSET(VQAuxInSample, ch1, CoreAuxInSample, ch1);
static_assert(sizeof(client::VQDIOSample) == sizeof(orvane::CoreDioSample));
ORVANE_SAME_OFFSET(VQDIOSample, timeStamp, CoreDioSample, timestamp);
ORVANE_SAME_OFFSET(VQDIOSample, bits, CoreDioSample, bits);

// ---- The chunk header of module events and the library's record of it

static_assert(sizeof(client::VQChunkHeader) == sizeof(orvane::VQChunkHeader));
ORVANE_SAME_OFFSET(VQChunkHeader, systemTime, VQChunkHeader, systemTime);
ORVANE_SAME_OFFSET(VQChunkHeader, createdTimeStamp, VQChunkHeader, createdTimestamp);
ORVANE_SAME_OFFSET(VQChunkHeader, changedTimeStamp, VQChunkHeader, changedTimestamp);
ORVANE_SAME_OFFSET(VQChunkHeader, flags, VQChunkHeader, flags);
ORVANE_SAME_OFFSET(VQChunkHeader, moduleFlags, VQChunkHeader, moduleFlags);
ORVANE_SAME_OFFSET(VQChunkHeader, status, VQChunkHeader, status);
ORVANE_SAME_OFFSET(VQChunkHeader, reserved0, VQChunkHeader, reserved0);
ORVANE_SAME_OFFSET(VQChunkHeader, chunkSizeBytes, VQChunkHeader, chunkSizeBytes);
ORVANE_SAME_OFFSET(VQChunkHeader, triggerNumber, VQChunkHeader, triggerNumber);
ORVANE_SAME_OFFSET(VQChunkHeader, name, VQChunkHeader, name);
ORVANE_SAME_OFFSET(VQChunkHeader, groupIndex, VQChunkHeader, groupIndex);
ORVANE_SAME_OFFSET(VQChunkHeader, color, VQChunkHeader, color);
ORVANE_SAME_OFFSET(VQChunkHeader, activeRow, VQChunkHeader, activeRow);
ORVANE_SAME_OFFSET(VQChunkHeader, gridRows, VQChunkHeader, gridRows);
ORVANE_SAME_OFFSET(VQChunkHeader, gridCols, VQChunkHeader, gridCols);
ORVANE_SAME_OFFSET(VQChunkHeader, gridMode, VQChunkHeader, gridMode);
ORVANE_SAME_OFFSET(VQChunkHeader, gridOperation, VQChunkHeader, gridOperation);
ORVANE_SAME_OFFSET(VQChunkHeader, gridDirection, VQChunkHeader, gridDirection);
ORVANE_SAME_OFFSET(VQChunkHeader, gridRepetitions, VQChunkHeader, gridRepetitions);
ORVANE_SAME_OFFSET(VQChunkHeader, reserved1, VQChunkHeader, reserved1);
ORVANE_SAME_OFFSET(VQChunkHeader, gridColDelta, VQChunkHeader, gridColDelta);
ORVANE_SAME_OFFSET(VQChunkHeader, gridColOffset, VQChunkHeader, gridColOffset);
ORVANE_SAME_OFFSET(VQChunkHeader, gridRowDelta, VQChunkHeader, gridRowDelta);
ORVANE_SAME_OFFSET(VQChunkHeader, gridRowOffset, VQChunkHeader, gridRowOffset);
ORVANE_SAME_OFFSET(VQChunkHeader, bandwidth, VQChunkHeader, bandwidth);
ORVANE_SAME_OFFSET(VQChunkHeader, center, VQChunkHeader, center);
ORVANE_SAME_OFFSET(VQChunkHeader, nenbw, VQChunkHeader, nenbw);

#undef ORVANE_SAME_OFFSET
#undef ORVANE_SAME_ELEMENT_TYPE
#undef ORVANE_SAME_VALUE

}  // namespace
