/*
 * The C interface of the orvane client library (liborvane_capi.so).
 *
 * A program drives data servers and their instruments through a connection handle:
 *
 *     VQConnectionProxy* h = NULL;
 *     vqAPIInit(&h);
 *     vqAPIConnectEx(h, "127.0.0.1", 8004, VQ_API_LEVEL6, "vqAPI_Core");
 *     double v = 0;
 *     vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &v);
 *     vqAPIDisconnect(h);
 *     vqAPIDestroy(h);
 *
 * Every function that returns VQResult_enum returns 0 on success, a warning from 0x4000 or an
 * error from 0x8000 (instrument refusals from 0x9000); vqAPIGetError gives the text of any code
 * and vqAPIGetLastError the message of the handle's last failing call. No function lets an
 * exception out.
 *
 * Conventions that hold for every function:
 * - A pointer argument a function needs is checked first: NULL gives 0x801F ("Invalid argument
 *   received") and changes nothing, not even the last error.
 * - A handle that is NULL or already destroyed gives 0x800C ("Connection invalid"); the
 *   functions marked [handle 0x801F] give 0x801F instead.
 * - Node, device and listing functions before vqAPIConnect give 0x800C.
 * - Texts are UTF-8 (char) or UTF-16 (char16_t) and end with a NUL. A narrow value text longer
 *   than 4096 bytes, or a UTF-16 text longer than 65536 bytes in UTF-8, is refused with
 *   0x8010 and nothing is sent. Unpaired UTF-16 surrogates are left out.
 * - Text outputs copied into a caller's buffer always end with a NUL. Where a length output is
 *   given it counts the terminator; where a buffer is too small the result is 0x8010 and
 *   nothing is copied.
 *
 * Threads: calls on one handle are serialised by a lock of the handle, so a handle may be
 * shared, but one thread's long call (a poll with a time-out, a discovery run) holds up the
 * others. vqAPIDestroy must be the last call on a handle and must not overlap any other call
 * on it. Separate handles are independent.
 */
#ifndef ORVANE_VQAPI_H
#define ORVANE_VQAPI_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define VQ_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#define VQ_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#if defined(__GNUC__)
#define VQ_API __attribute__((visibility("default")))
#else
#define VQ_API
#endif

/* ---- Result codes ------------------------------------------------------------------------- */

/* The result of a call: 0 success, 0x4000 and up warnings, 0x8000 and up errors, 0x9000 and up
 * refusals reported by an instrument (0x9000 + the device status 0 to 21, 0x9101 for status
 * 0xFFFF, 0x9102 for 0xFFFE). */
typedef enum VQResult_enum {
  VQ_SUCCESS = 0x0000,
  VQ_WARNING_GENERAL = 0x4000,
  VQ_WARNING_UNDERRUN = 0x4001,
  VQ_WARNING_OVERFLOW = 0x4002,
  VQ_WARNING_NOT_FOUND = 0x4003,
  VQ_WARNING_NO_ASYNC = 0x4004,
  VQ_WARNING_INVALID_KEYWORD = 0x4005,
  VQ_ERROR_GENERAL = 0x8000,
  VQ_ERROR_USB = 0x8001,
  VQ_ERROR_MALLOC = 0x8002,
  VQ_ERROR_MUTEX_INIT = 0x8003,
  VQ_ERROR_MUTEX_DESTROY = 0x8004,
  VQ_ERROR_MUTEX_LOCK = 0x8005,
  VQ_ERROR_MUTEX_UNLOCK = 0x8006,
  VQ_ERROR_THREAD_START = 0x8007,
  VQ_ERROR_THREAD_JOIN = 0x8008,
  VQ_ERROR_SOCKET_INIT = 0x8009,
  VQ_ERROR_SOCKET_CONNECT = 0x800A,
  VQ_ERROR_HOSTNAME = 0x800B,
  VQ_ERROR_CONNECTION = 0x800C,
  VQ_ERROR_TIMEOUT = 0x800D,
  VQ_ERROR_COMMAND = 0x800E,
  VQ_ERROR_SERVER_INTERNAL = 0x800F,
  VQ_ERROR_LENGTH = 0x8010,
  VQ_ERROR_FILE = 0x8011,
  VQ_ERROR_DUPLICATE = 0x8012,
  VQ_ERROR_READONLY = 0x8013,
  VQ_ERROR_DEVICE_NOT_VISIBLE = 0x8014,
  VQ_ERROR_DEVICE_IN_USE = 0x8015,
  VQ_ERROR_DEVICE_INTERFACE = 0x8016,
  VQ_ERROR_DEVICE_CONNECTION_TIMEOUT = 0x8017,
  VQ_ERROR_DEVICE_DIFFERENT_INTERFACE = 0x8018,
  VQ_ERROR_DEVICE_NEEDS_FW_UPGRADE = 0x8019,
  VQ_ERROR_GET_DATA_TYPE_MISMATCH = 0x801A,
  VQ_ERROR_DEVICE_NOT_FOUND = 0x801B,
  VQ_ERROR_NOT_SUPPORTED = 0x801C,
  VQ_ERROR_TOO_MANY_SESSIONS = 0x801D,
  VQ_ERROR_NOT_SUPPORTED_ON_DEVICE = 0x801E,
  VQ_ERROR_INVALID_ARGUMENT = 0x801F,
  VQ_ERROR_WRITE_ONLY = 0x8020,
  VQ_ERROR_SAMPLE_LOSS = 0x8021,
  VQ_ERROR_DEVICE_FIRST = 0x9000,
  VQ_ERROR_DEVICE_LAST = 0x9015,
  VQ_ERROR_DEVICE_NACK_WITHOUT_PAYLOAD = 0x9101,
  VQ_ERROR_DEVICE_TOO_MANY_PENDING = 0x9102
} VQResult_enum;

/* ---- Enumerations ------------------------------------------------------------------------- */

/* The API level of a connection; the binary-message protocol accepts 0, 1, 4, 5 and 6. */
typedef enum VQAPIVersion_enum {
  VQ_API_LEVEL0 = 0,
  VQ_API_LEVEL1 = 1,
  VQ_API_LEVEL4 = 4,
  VQ_API_LEVEL5 = 5,
  VQ_API_LEVEL6 = 6
} VQAPIVersion_enum;

/* The value type of a poll event or a module event: it decides the layout of the event's
 * elements. The records named here are those this header defines. */
typedef enum VQValueType_enum {
  VQ_VALUE_TYPE_NONE = 0,
  VQ_VALUE_TYPE_DOUBLE = 1,
  VQ_VALUE_TYPE_INTEGER = 2,
  VQ_VALUE_TYPE_DEMOD_SAMPLE = 3,   /* VQDemodSample */
  VQ_VALUE_TYPE_SCOPE_WAVE_V1 = 4,
  VQ_VALUE_TYPE_AUXIN_SAMPLE = 5,   /* VQAuxInSample */
  VQ_VALUE_TYPE_DIO_SAMPLE = 6,     /* VQDIOSample */
  VQ_VALUE_TYPE_BYTE_ARRAY = 7,
  VQ_VALUE_TYPE_PWA_WAVE = 8,
  VQ_VALUE_TYPE_TREE_CHANGE_V1 = 16,
  VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE = 32,
  VQ_VALUE_TYPE_TIMESTAMPED_INTEGER = 33,
  VQ_VALUE_TYPE_COMPLEX = 34,
  VQ_VALUE_TYPE_SCOPE_WAVE = 35,
  VQ_VALUE_TYPE_SCOPE_WAVE_EX = 36, /* in a module event: VQScopeWaveHeader, then the samples */
  VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY = 38,
  VQ_VALUE_TYPE_COUNTER_SAMPLE = 46,
  VQ_VALUE_TYPE_TRIGGER_SAMPLE = 47,
  VQ_VALUE_TYPE_TREE_CHANGE = 48,
  VQ_VALUE_TYPE_ASYNC_REPLY = 50,
  VQ_VALUE_TYPE_SWEEPER_WAVE = 64,  /* module results only: VQSweeperWaveHeader, then points */
  VQ_VALUE_TYPE_SPECTRUM_WAVE = 65, /* module results only: VQSpectrumWaveHeader, then points */
  VQ_VALUE_TYPE_ADVISOR_WAVE = 66,  /* module results only: VQAdvisorWaveHeader, then points */
  VQ_VALUE_TYPE_VECTOR_DATA = 67,
  VQ_VALUE_TYPE_IMPEDANCE_SAMPLE = 68,
  VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR = 69,
  VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR = 70,
  VQ_VALUE_TYPE_TRV_SCOPE_VECTOR = 71,
  VQ_VALUE_TYPE_TRV_DEMOD_VECTOR = 72
} VQValueType_enum;

/* The element type of a vector written with vqAPISetVector (passed as 8 bits). The library's
 * own sources take the same enumeration from its foundation. */
#if defined(__cplusplus) && defined(ORVANE_BUILDING_CAPI)
} /* extern "C" */
#include "foundation/vector_element_type.hpp"
extern "C" {
#else
typedef enum VQVectorElementType_enum {
  VQ_VECTOR_ELEMENT_TYPE_UINT8 = 0,
  VQ_VECTOR_ELEMENT_TYPE_UINT16 = 1,
  VQ_VECTOR_ELEMENT_TYPE_UINT32 = 2,
  VQ_VECTOR_ELEMENT_TYPE_UINT64 = 3,
  VQ_VECTOR_ELEMENT_TYPE_FLOAT = 4,
  VQ_VECTOR_ELEMENT_TYPE_DOUBLE = 5,
  VQ_VECTOR_ELEMENT_TYPE_ASCIIZ = 6,
  VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT = 7,
  VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE = 8
} VQVectorElementType_enum;
#endif

/* ---- Records ------------------------------------------------------------------------------ */

/* The connection handle: made by vqAPIInit, released by vqAPIDestroy, opaque to callers. */
typedef struct VQConnectionProxy VQConnectionProxy;

/* Bytes of element data one poll event holds, and of its path field (terminator included). */
#define VQ_EVENT_DATA_SIZE 0x400000
#define VQ_EVENT_PATH_SIZE 256

/* One value delivered by vqAPIPollDataEx. 4 MiB large: allocate it with vqAPIAllocateEventEx.
 * valueType 0 with count 0 means the poll brought nothing. The path is upper case. */
typedef struct VQEvent {
  uint32_t valueType;              /* a VQValueType_enum value */
  uint32_t count;                  /* number of elements in data */
  char path[VQ_EVENT_PATH_SIZE];   /* NUL-terminated node path */
  void* value;                     /* points at data once the event was filled */
  uint8_t data[VQ_EVENT_DATA_SIZE];  /* the elements, one after another */
} VQEvent;

/* A demodulator sample. */
typedef struct VQDemodSample {
  uint64_t timeStamp; /* device clock ticks */
  double x;           /* in-phase component */
  double y;           /* quadrature component */
  double frequency;   /* oscillator frequency, Hz */
  double phase;       /* oscillator phase, radians */
  uint32_t dioBits;   /* digital input bits */
  uint32_t trigger;   /* trigger bits */
  double auxIn0;      /* auxiliary input 0, V */
  double auxIn1;      /* auxiliary input 1, V */
} VQDemodSample;

/* An auxiliary-input sample. */
typedef struct VQAuxInSample {
  uint64_t timeStamp;
  double ch0;
  double ch1;
} VQAuxInSample;

/* A digital I/O sample; reserved is written as 0. */
typedef struct VQDIOSample {
  uint64_t timeStamp;
  uint32_t bits;
  uint32_t reserved;
} VQDIOSample;

/* The outcome of vqAPICompileWavik. Allocate with vqAPIAllocateCompileResult and release with
 * vqAPIDeallocateCompileResult; a record can be reused for several compilations. */
typedef struct VQCompileResult {
  uint8_t* data;       /* the program image (an ELF file), or NULL */
  uint32_t dataLength; /* bytes at data */
  char* messages;      /* NUL-terminated JSON text of the compiler's messages, or NULL */
} VQCompileResult;

VQ_STATIC_ASSERT(sizeof(VQEvent) == 4194576, "VQEvent size");
VQ_STATIC_ASSERT(offsetof(VQEvent, valueType) == 0, "VQEvent.valueType");
VQ_STATIC_ASSERT(offsetof(VQEvent, count) == 4, "VQEvent.count");
VQ_STATIC_ASSERT(offsetof(VQEvent, path) == 8, "VQEvent.path");
VQ_STATIC_ASSERT(offsetof(VQEvent, value) == 264, "VQEvent.value");
VQ_STATIC_ASSERT(offsetof(VQEvent, data) == 272, "VQEvent.data");
VQ_STATIC_ASSERT(sizeof(VQDemodSample) == 64, "VQDemodSample size");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, x) == 8, "VQDemodSample.x");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, y) == 16, "VQDemodSample.y");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, frequency) == 24, "VQDemodSample.frequency");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, phase) == 32, "VQDemodSample.phase");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, dioBits) == 40, "VQDemodSample.dioBits");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, trigger) == 44, "VQDemodSample.trigger");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, auxIn0) == 48, "VQDemodSample.auxIn0");
VQ_STATIC_ASSERT(offsetof(VQDemodSample, auxIn1) == 56, "VQDemodSample.auxIn1");
VQ_STATIC_ASSERT(sizeof(VQAuxInSample) == 24, "VQAuxInSample size");
VQ_STATIC_ASSERT(offsetof(VQAuxInSample, ch0) == 8, "VQAuxInSample.ch0");
VQ_STATIC_ASSERT(offsetof(VQAuxInSample, ch1) == 16, "VQAuxInSample.ch1");
VQ_STATIC_ASSERT(sizeof(VQDIOSample) == 16, "VQDIOSample size");
VQ_STATIC_ASSERT(offsetof(VQDIOSample, bits) == 8, "VQDIOSample.bits");
VQ_STATIC_ASSERT(offsetof(VQDIOSample, reserved) == 12, "VQDIOSample.reserved");
VQ_STATIC_ASSERT(sizeof(VQCompileResult) == 24, "VQCompileResult size");
VQ_STATIC_ASSERT(offsetof(VQCompileResult, dataLength) == 8, "VQCompileResult.dataLength");
VQ_STATIC_ASSERT(offsetof(VQCompileResult, messages) == 16, "VQCompileResult.messages");

/* The header of one result chunk of a module, as a module event carries it. */
typedef struct VQChunkHeader {
  uint64_t systemTime;       /* seconds since 1970 when the chunk was made */
  uint64_t createdTimeStamp; /* device ticks */
  uint64_t changedTimeStamp; /* device ticks */
  uint32_t flags;
  uint32_t moduleFlags;
  uint32_t status;
  uint32_t reserved0;        /* always 0 */
  uint64_t chunkSizeBytes;
  uint64_t triggerNumber;
  char name[32];             /* at most 31 bytes of the chunk's name, zero-padded */
  uint32_t groupIndex;
  uint32_t color;
  uint32_t activeRow;
  uint32_t gridRows;
  uint32_t gridCols;
  uint32_t gridMode;
  uint32_t gridOperation;
  uint32_t gridDirection;
  uint32_t gridRepetitions;
  uint32_t reserved1;        /* always 0 */
  double gridColDelta;
  double gridColOffset;
  double gridRowDelta;
  double gridRowOffset;
  double bandwidth;
  double center;
  double nenbw;
} VQChunkHeader;

/* Bytes of a module event's path field; the path is cut to 255 bytes and always terminated. */
#define VQ_MODULE_EVENT_PATH_SIZE 256

/* One result chunk of a module, made and refilled by vqAPIModGetChunk and given back with
 * vqAPIModEventDeallocate. The records of the chunk follow the fixed part in the same block;
 * `value` points at them and `header` at the chunk header, both inside the block.
 *
 * The block is 1024 bytes, doubled until it holds the fixed part and the records, and the
 * records take what they hold and no more: count records of the value type's size, or the one
 * record of a wave or text, which is its header and then what the wave or text holds (a sweeper
 * wave 32 bytes and sampleCount points, a spectrum 88 and its points, an advisor wave 32 and
 * its points, a PWA wave 48 and 32 per bin, a scope wave 376 and the bytes of the samples it
 * holds, a text 4 and its bytes, 16 and its bytes with a time stamp). No room is set aside
 * beyond that, so a block may be smaller than one reckoned from a wave's point count with an
 * allowance for its header: read allocatedSize rather than reckon it. A block refilled with a
 * smaller chunk keeps its size, and its bytes after the new records keep what they held. */
typedef struct VQModuleEvent {
  uint64_t allocatedSize;    /* bytes of the whole block, this fixed part included */
  VQChunkHeader* header;
  uint32_t valueType;        /* a VQValueType_enum value; 0 for an empty event */
  uint32_t count;            /* number of records (1 for waves and texts) */
  char path[VQ_MODULE_EVENT_PATH_SIZE];
  void* value;
  VQChunkHeader chunkHeader;
  /* the records follow at offset 472 */
} VQModuleEvent;

VQ_STATIC_ASSERT(sizeof(VQChunkHeader) == 184, "VQChunkHeader size");
VQ_STATIC_ASSERT(offsetof(VQChunkHeader, flags) == 24, "VQChunkHeader.flags");
VQ_STATIC_ASSERT(offsetof(VQChunkHeader, chunkSizeBytes) == 40, "VQChunkHeader.chunkSizeBytes");
VQ_STATIC_ASSERT(offsetof(VQChunkHeader, name) == 56, "VQChunkHeader.name");
VQ_STATIC_ASSERT(offsetof(VQChunkHeader, groupIndex) == 88, "VQChunkHeader.groupIndex");
VQ_STATIC_ASSERT(offsetof(VQChunkHeader, gridColDelta) == 128, "VQChunkHeader.gridColDelta");
VQ_STATIC_ASSERT(offsetof(VQChunkHeader, nenbw) == 176, "VQChunkHeader.nenbw");
VQ_STATIC_ASSERT(sizeof(VQModuleEvent) == 472, "VQModuleEvent size");
VQ_STATIC_ASSERT(offsetof(VQModuleEvent, header) == 8, "VQModuleEvent.header");
VQ_STATIC_ASSERT(offsetof(VQModuleEvent, valueType) == 16, "VQModuleEvent.valueType");
VQ_STATIC_ASSERT(offsetof(VQModuleEvent, count) == 20, "VQModuleEvent.count");
VQ_STATIC_ASSERT(offsetof(VQModuleEvent, path) == 24, "VQModuleEvent.path");
VQ_STATIC_ASSERT(offsetof(VQModuleEvent, value) == 280, "VQModuleEvent.value");
VQ_STATIC_ASSERT(offsetof(VQModuleEvent, chunkHeader) == 288, "VQModuleEvent.chunkHeader");

/* The wave records of module events. A wave event has count 1 and one record at `value`: a
 * header, then the wave's points or samples. Points are sampleCount records of the point type
 * one after another; each field holds the wave's signal of the same name at that point. */

/* The record of value type VQ_VALUE_TYPE_SCOPE_WAVE_EX: this header, then from offset 376 the
 * samples the wave holds (usually sampleCount per enabled channel) as the instrument sent them:
 * int16_t for sample formats 0 and 4, int32_t for 1 and 5, float for 2 and 6; bit 2 of the
 * format set means the channels alternate sample by sample, else they follow one another. A wave
 * of another format is refused with 0x800E. */
typedef struct VQScopeWaveHeader {
  uint64_t timeStamp;        /* device ticks at the end of the samples */
  uint64_t triggerTimeStamp; /* device ticks */
  double dt;                 /* seconds between samples */
  uint8_t channelEnable[4];  /* non-zero for a channel whose samples are present */
  uint8_t channelInput[4];
  uint8_t triggerEnable;
  uint8_t triggerInput;
  uint8_t reserved0[2];      /* 0 */
  uint8_t channelBWLimit[4];
  uint8_t channelMath[4];
  float channelScaling[4];   /* full-scale factor per channel */
  uint32_t sequenceNumber;
  uint32_t segmentNumber;
  uint32_t blockNumber;      /* block of the shot, from 0 */
  uint64_t totalSamples;     /* samples per channel of the whole shot */
  uint8_t dataTransferMode;
  uint8_t blockMarker;       /* 1 on the last block of a shot */
  uint8_t flags;             /* bit 0: samples lost or zero-filled */
  uint8_t sampleFormat;
  uint32_t sampleCount;      /* samples per channel in this wave */
  double channelOffset[4];
  uint32_t totalSegments;
  uint8_t reserved1[252];    /* 0 */
} VQScopeWaveHeader;

/* The record of value type VQ_VALUE_TYPE_SPECTRUM_WAVE: this header, then sampleCount
 * VQSpectrumPoint records. */
typedef struct VQSpectrumWaveHeader {
  uint64_t timeStamp;
  uint64_t sampleCount;      /* number of points */
  uint8_t flags;
  uint8_t sampleFormat;
  uint8_t spectrumMode;
  uint8_t window;
  uint8_t reserved0[4];      /* 0 */
  double bandwidth;
  double rate;
  double center;
  double resolution;
  double aliasingReject;
  double nenbw;
  double overlap;
  uint64_t reserved1;        /* 0 */
} VQSpectrumWaveHeader;

typedef struct VQSpectrumPoint {
  double grid;
  double filter;
  double x;
  double y;
  double r;
} VQSpectrumPoint;

/* The record of value type VQ_VALUE_TYPE_ADVISOR_WAVE: this header, then sampleCount
 * VQAdvisorPoint records. */
typedef struct VQAdvisorWaveHeader {
  uint64_t timeStamp;
  uint64_t sampleCount;      /* number of points */
  uint8_t flags;
  uint8_t sampleFormat;
  uint8_t reserved0[6];      /* 0 */
  uint64_t headerValue;      /* kept as the advisor stored it, not interpreted */
} VQAdvisorWaveHeader;

typedef struct VQAdvisorPoint {
  double grid;
  double x;
  double y;
} VQAdvisorPoint;

/* The point layouts of a sweeper wave, chosen by its sample format. */
typedef enum VQSweeperSampleFormat_enum {
  VQ_SWEEPER_SAMPLE_FORMAT_VALUE = 0,              /* VQSweeperValuePoint: one generic value */
  VQ_SWEEPER_SAMPLE_FORMAT_DEMOD = 1,              /* VQSweeperDemodPoint: demodulator samples */
  VQ_SWEEPER_SAMPLE_FORMAT_IMPEDANCE = 2,          /* VQSweeperImpedancePoint: impedance samples */
  VQ_SWEEPER_SAMPLE_FORMAT_TRV_DEMOD_CENTER = 3,   /* TRV demodulator data with a centre frequency */
  VQ_SWEEPER_SAMPLE_FORMAT_TRV_DEMOD_NO_CENTER = 4 /* TRV demodulator data without one */
} VQSweeperSampleFormat_enum;

/* The record of value type VQ_VALUE_TYPE_SWEEPER_WAVE: this header, then sampleCount points of
 * the layout that sampleFormat selects. The two formats of TRV demodulator data are refused with
 * 0x8000 "Unsupported conversion of TRV demodulator data."; a format above them has no points in
 * the record. */
typedef struct VQSweeperWaveHeader {
  uint64_t timeStamp;        /* device ticks of the newest point */
  uint64_t sampleCount;      /* number of points */
  uint8_t flags;
  uint8_t sampleFormat;      /* a VQSweeperSampleFormat_enum value */
  uint8_t sweepMode;
  uint8_t bandwidthMode;
  uint8_t reserved0[4];      /* 0 */
  uint64_t reserved1;        /* 0 */
} VQSweeperWaveHeader;

/* Statistics of a point: a quantity's mean (named as the quantity), its standard deviation
 * (...StdDev) and its mean square (...Pwr). Points not measured hold NaN. */
typedef struct VQSweeperValuePoint {
  double grid;               /* the swept value */
  double bandwidth;
  int64_t count;             /* samples that went into the point */
  double value;
  double stdDev;
  double pwr;
} VQSweeperValuePoint;

typedef struct VQSweeperDemodPoint {
  double grid;
  double bandwidth;
  int64_t count;
  double tc;                 /* time constant asked for, s */
  double tcMeas;             /* time constant measured, s */
  double settling;           /* settling time, s */
  int64_t setTimeStamp;      /* device ticks of the grid value's set */
  int64_t nextTimeStamp;     /* device ticks of the first sample taken */
  double x, xStdDev, xPwr;
  double y, yStdDev, yPwr;
  double r, rStdDev, rPwr;
  double phase, phaseStdDev, phasePwr;
  double frequency, frequencyStdDev, frequencyPwr;
  double auxIn0, auxIn0StdDev, auxIn0Pwr;
  double auxIn1, auxIn1StdDev, auxIn1Pwr;
} VQSweeperDemodPoint;

typedef struct VQSweeperImpedancePoint {
  double grid;
  double bandwidth;
  int64_t count;
  double tc;
  double tcMeas;
  double settling;
  int64_t setTimeStamp;
  int64_t nextTimeStamp;
  double realZ, realZStdDev, realZPwr;
  double imagZ, imagZStdDev, imagZPwr;
  double absZ, absZStdDev, absZPwr;
  double phaseZ, phaseZStdDev, phaseZPwr;
  double frequency, frequencyStdDev, frequencyPwr;
  double param0, param0StdDev, param0Pwr;
  double param1, param1StdDev, param1Pwr;
  double drive, driveStdDev, drivePwr;
  double bias, biasStdDev, biasPwr;
  uint32_t flags;            /* the low 32 bits of the point's flags */
  uint32_t reserved;         /* 0 */
} VQSweeperImpedancePoint;

VQ_STATIC_ASSERT(sizeof(VQScopeWaveHeader) == 376, "VQScopeWaveHeader size");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, triggerTimeStamp) == 8, "VQScopeWaveHeader.triggerTimeStamp");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, dt) == 16, "VQScopeWaveHeader.dt");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, channelEnable) == 24, "VQScopeWaveHeader.channelEnable");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, channelInput) == 28, "VQScopeWaveHeader.channelInput");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, triggerEnable) == 32, "VQScopeWaveHeader.triggerEnable");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, triggerInput) == 33, "VQScopeWaveHeader.triggerInput");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, channelBWLimit) == 36, "VQScopeWaveHeader.channelBWLimit");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, channelMath) == 40, "VQScopeWaveHeader.channelMath");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, channelScaling) == 44, "VQScopeWaveHeader.channelScaling");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, sequenceNumber) == 60, "VQScopeWaveHeader.sequenceNumber");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, segmentNumber) == 64, "VQScopeWaveHeader.segmentNumber");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, blockNumber) == 68, "VQScopeWaveHeader.blockNumber");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, totalSamples) == 72, "VQScopeWaveHeader.totalSamples");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, dataTransferMode) == 80, "VQScopeWaveHeader.dataTransferMode");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, blockMarker) == 81, "VQScopeWaveHeader.blockMarker");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, flags) == 82, "VQScopeWaveHeader.flags");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, sampleFormat) == 83, "VQScopeWaveHeader.sampleFormat");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, sampleCount) == 84, "VQScopeWaveHeader.sampleCount");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, channelOffset) == 88, "VQScopeWaveHeader.channelOffset");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, totalSegments) == 120, "VQScopeWaveHeader.totalSegments");
VQ_STATIC_ASSERT(offsetof(VQScopeWaveHeader, reserved1) == 124, "VQScopeWaveHeader.reserved1");
VQ_STATIC_ASSERT(sizeof(VQSpectrumWaveHeader) == 88, "VQSpectrumWaveHeader size");
VQ_STATIC_ASSERT(offsetof(VQSpectrumWaveHeader, sampleCount) == 8, "VQSpectrumWaveHeader.sampleCount");
VQ_STATIC_ASSERT(offsetof(VQSpectrumWaveHeader, flags) == 16, "VQSpectrumWaveHeader.flags");
VQ_STATIC_ASSERT(offsetof(VQSpectrumWaveHeader, bandwidth) == 24, "VQSpectrumWaveHeader.bandwidth");
VQ_STATIC_ASSERT(offsetof(VQSpectrumWaveHeader, overlap) == 72, "VQSpectrumWaveHeader.overlap");
VQ_STATIC_ASSERT(sizeof(VQSpectrumPoint) == 40, "VQSpectrumPoint size");
VQ_STATIC_ASSERT(offsetof(VQSpectrumPoint, r) == 32, "VQSpectrumPoint.r");
VQ_STATIC_ASSERT(sizeof(VQAdvisorWaveHeader) == 32, "VQAdvisorWaveHeader size");
VQ_STATIC_ASSERT(offsetof(VQAdvisorWaveHeader, flags) == 16, "VQAdvisorWaveHeader.flags");
VQ_STATIC_ASSERT(offsetof(VQAdvisorWaveHeader, headerValue) == 24, "VQAdvisorWaveHeader.headerValue");
VQ_STATIC_ASSERT(sizeof(VQAdvisorPoint) == 24, "VQAdvisorPoint size");
VQ_STATIC_ASSERT(sizeof(VQSweeperWaveHeader) == 32, "VQSweeperWaveHeader size");
VQ_STATIC_ASSERT(offsetof(VQSweeperWaveHeader, sampleCount) == 8, "VQSweeperWaveHeader.sampleCount");
VQ_STATIC_ASSERT(offsetof(VQSweeperWaveHeader, sampleFormat) == 17, "VQSweeperWaveHeader.sampleFormat");
VQ_STATIC_ASSERT(offsetof(VQSweeperWaveHeader, reserved1) == 24, "VQSweeperWaveHeader.reserved1");
VQ_STATIC_ASSERT(sizeof(VQSweeperValuePoint) == 48, "VQSweeperValuePoint size");
VQ_STATIC_ASSERT(offsetof(VQSweeperValuePoint, count) == 16, "VQSweeperValuePoint.count");
VQ_STATIC_ASSERT(offsetof(VQSweeperValuePoint, pwr) == 40, "VQSweeperValuePoint.pwr");
VQ_STATIC_ASSERT(sizeof(VQSweeperDemodPoint) == 232, "VQSweeperDemodPoint size");
VQ_STATIC_ASSERT(offsetof(VQSweeperDemodPoint, nextTimeStamp) == 56, "VQSweeperDemodPoint.nextTimeStamp");
VQ_STATIC_ASSERT(offsetof(VQSweeperDemodPoint, x) == 64, "VQSweeperDemodPoint.x");
VQ_STATIC_ASSERT(offsetof(VQSweeperDemodPoint, auxIn1Pwr) == 224, "VQSweeperDemodPoint.auxIn1Pwr");
VQ_STATIC_ASSERT(sizeof(VQSweeperImpedancePoint) == 288, "VQSweeperImpedancePoint size");
VQ_STATIC_ASSERT(offsetof(VQSweeperImpedancePoint, realZ) == 64, "VQSweeperImpedancePoint.realZ");
VQ_STATIC_ASSERT(offsetof(VQSweeperImpedancePoint, biasPwr) == 272, "VQSweeperImpedancePoint.biasPwr");
VQ_STATIC_ASSERT(offsetof(VQSweeperImpedancePoint, flags) == 280, "VQSweeperImpedancePoint.flags");

/* ---- Handle and errors -------------------------------------------------------------------- */

/* Makes a handle and stores it through `handle`. 0x8002 when memory runs out (the caller's
 * pointer is then untouched). */
VQ_API VQResult_enum vqAPIInit(VQConnectionProxy** handle);

/* Ends the handle's connection and releases it. [handle 0x801F] */
VQ_API VQResult_enum vqAPIDestroy(VQConnectionProxy* handle);

/* The text of any result code (a static text; never free it) and, when `severity` is not NULL,
 * its class: 0, 0x4000 (warnings 0x4000 to 0x4005) or 0x8000. Unknown codes give "Unknown
 * error code". */
VQ_API VQResult_enum vqAPIGetError(VQResult_enum code, const char** message, int32_t* severity);

/* Copies the message of the handle's last call into `buffer` (`size` bytes): empty after a
 * call that succeeded. A message as long as the buffer or longer gives 0x8010.
 * [handle 0x801F] */
VQ_API VQResult_enum vqAPIGetLastError(VQConnectionProxy* handle, char* buffer, uint32_t size);

/* ---- Node values -------------------------------------------------------------------------- */

VQ_API VQResult_enum vqAPIGetValueD(VQConnectionProxy* handle, const char* path, double* value);
VQ_API VQResult_enum vqAPIGetValueI(VQConnectionProxy* handle, const char* path, int64_t* value);
VQ_API VQResult_enum vqAPIGetComplexData(VQConnectionProxy* handle, const char* path, double* real,
                                         double* imag);
/* Bytes with length: `*length` receives the byte count (also when the buffer is too small). */
VQ_API VQResult_enum vqAPIGetValueB(VQConnectionProxy* handle, const char* path, uint8_t* buffer,
                                    uint32_t* length, uint32_t bufferSize);
/* Text with length: `*length` receives the length plus one (also when the buffer is too
 * small); a buffer smaller than that gives 0x8010. */
VQ_API VQResult_enum vqAPIGetValueString(VQConnectionProxy* handle, const char* path, char* buffer,
                                         uint32_t* length, uint32_t bufferSize);
/* As vqAPIGetValueString in UTF-16; lengths and sizes count 16-bit units. */
VQ_API VQResult_enum vqAPIGetValueStringUnicode(VQConnectionProxy* handle, const char* path,
                                                char16_t* buffer, uint32_t* length,
                                                uint32_t bufferSize);
VQ_API VQResult_enum vqAPIGetDemodSample(VQConnectionProxy* handle, const char* path,
                                         VQDemodSample* sample);
VQ_API VQResult_enum vqAPIGetAuxInSample(VQConnectionProxy* handle, const char* path,
                                         VQAuxInSample* sample);
VQ_API VQResult_enum vqAPIGetDIOSample(VQConnectionProxy* handle, const char* path,
                                       VQDIOSample* sample);

VQ_API VQResult_enum vqAPISetValueD(VQConnectionProxy* handle, const char* path, double value);
VQ_API VQResult_enum vqAPISetValueI(VQConnectionProxy* handle, const char* path, int64_t value);
VQ_API VQResult_enum vqAPISetComplexData(VQConnectionProxy* handle, const char* path, double real,
                                         double imag);
VQ_API VQResult_enum vqAPISetValueB(VQConnectionProxy* handle, const char* path,
                                    const uint8_t* bytes, uint32_t length);
VQ_API VQResult_enum vqAPISetValueString(VQConnectionProxy* handle, const char* path,
                                         const char* text);
VQ_API VQResult_enum vqAPISetValueStringUnicode(VQConnectionProxy* handle, const char* path,
                                                const char16_t* text);
/* `elementType` is a VQVectorElementType_enum value. A path with "*" is refused (0x800F). */
VQ_API VQResult_enum vqAPISetVector(VQConnectionProxy* handle, const char* path, const void* data,
                                    uint8_t elementType, uint64_t count);

/* Synchronous sets wait for the data server; the numeric ones store the value the node took. */
VQ_API VQResult_enum vqAPISyncSetValueD(VQConnectionProxy* handle, const char* path, double* value);
VQ_API VQResult_enum vqAPISyncSetValueI(VQConnectionProxy* handle, const char* path,
                                        int64_t* value);
/* Sends `*length` bytes of `buffer`; on success `*length` and the buffer hold the bytes the
 * node took (0x8010 when they do not fit in `bufferSize`). */
VQ_API VQResult_enum vqAPISyncSetValueB(VQConnectionProxy* handle, const char* path,
                                        uint8_t* buffer, uint32_t* length, uint32_t bufferSize);
VQ_API VQResult_enum vqAPISyncSetValueString(VQConnectionProxy* handle, const char* path,
                                             const char* text);
VQ_API VQResult_enum vqAPISyncSetValueStringUnicode(VQConnectionProxy* handle, const char* path,
                                                    const char16_t* text);

/* Asynchronous sets are sent without waiting for an answer. */
VQ_API VQResult_enum vqAPIAsyncSetDoubleData(VQConnectionProxy* handle, const char* path,
                                             double value);
VQ_API VQResult_enum vqAPIAsyncSetIntegerData(VQConnectionProxy* handle, const char* path,
                                              int64_t value);
VQ_API VQResult_enum vqAPIAsyncSetByteArray(VQConnectionProxy* handle, const char* path,
                                            const uint8_t* bytes, uint32_t length);
VQ_API VQResult_enum vqAPIAsyncSetString(VQConnectionProxy* handle, const char* path,
                                         const char* text);
VQ_API VQResult_enum vqAPIAsyncSetStringUnicode(VQConnectionProxy* handle, const char* path,
                                                const char16_t* text);

/* Transactions: the sets between begin and end are sent together by vqAPIEndTransaction; on a
 * connection without transactions each one is a plain set. */
VQ_API VQResult_enum vqAPIBeginTransaction(VQConnectionProxy* handle);
VQ_API VQResult_enum vqAPIEndTransaction(VQConnectionProxy* handle);
VQ_API VQResult_enum vqAPITransactionalSetDouble(VQConnectionProxy* handle, const char* path,
                                                 double value);
VQ_API VQResult_enum vqAPITransactionalSetInt(VQConnectionProxy* handle, const char* path,
                                              int64_t value);
VQ_API VQResult_enum vqAPITransactionalSetComplex(VQConnectionProxy* handle, const char* path,
                                                  double real, double imag);
VQ_API VQResult_enum vqAPITransactionalSetBytes(VQConnectionProxy* handle, const char* path,
                                                const uint8_t* bytes, uint32_t length);
VQ_API VQResult_enum vqAPITransactionalSetVector(VQConnectionProxy* handle, const char* path,
                                                 const void* data, uint8_t elementType,
                                                 uint64_t count);

/* ---- Library, memory and compilation ------------------------------------------------------ */

/* The release as "major.minor" (a static text). */
VQ_API VQResult_enum vqAPIGetVersion(const char** version);
/* The release packed as major * 10^7 + minor * 10^5 + build. */
VQ_API VQResult_enum vqAPIGetRevision(uint32_t* revision);
/* The 40-digit hexadecimal commit of the build (a static text). */
VQ_API VQResult_enum vqAPIGetCommitHash(const char** hash);
/* Writes "vqAPI_Core", the one implementation name the library answers to; a buffer shorter
 * than 11 bytes gives 0x8010. */
VQ_API VQResult_enum vqAPIListImplementations(char* buffer, uint32_t bufferSize);
/* Starts the library's logging (on the first call) and sets its lowest severity: 0 trace,
 * 1 debug, 2 info, 3 status, 4 warning, 5 error, 6 fatal. */
VQ_API void vqAPISetDebugLevel(int32_t level);
/* Writes one log record at `severity`; NULL writes nothing. */
VQ_API void vqAPIWriteDebugLog(int32_t severity, const char* message);
/* A poll event (uninitialised), or NULL when memory runs out. */
VQ_API VQEvent* vqAPIAllocateEventEx(void);
/* Releases an event of vqAPIAllocateEventEx; NULL does nothing. */
VQ_API void vqAPIDeallocateEventEx(VQEvent* event);
/* An empty compile result, or NULL when memory runs out. */
VQ_API VQCompileResult* vqAPIAllocateCompileResult(void);
/* Releases a compile result and what it holds; NULL does nothing. */
VQ_API void vqAPIDeallocateCompileResult(VQCompileResult* result);
/* Compiles a sequencer program for AWG `index` of an instrument given by its type and options
 * (one per line; NULL for none). `jsonOptions` (NULL for "{}") holds "sequencer",
 * "samplerate", "filename", "wavepath" and "waveforms". On success `result` holds the image
 * and the JSON text {"messages": ..., "maxelfsize": ...}; on failure no image and the JSON
 * text {"messages": "Error: ..."}. */
VQ_API VQResult_enum vqAPICompileWavik(const char* source, const char* deviceType,
                                       const char* deviceOptions, uint32_t index,
                                       const char* jsonOptions, VQCompileResult* result);
/* A device time stamp (ticks of 210 MHz) in seconds. */
VQ_API double vqAPISecondsTimeStamp(uint64_t timeStamp);
/* Loads a memory-image text file (hexadecimal words, "@" address marks, "//" and C comments)
 * into `buffer`, which is zeroed first; `count` (may be NULL) receives one more than the highest
 * offset written. 0x8011 when the file cannot be read, 0x800E for a character outside the
 * format, 0x8010 when a byte falls outside the buffer. */
VQ_API VQResult_enum ReadMEMFile(const char* path, uint8_t* buffer, uint32_t bufferSize,
                                 uint32_t* count);

/* ---- Connection, subscription, polling and listing ----------------------------------------- */

/* Connects at API level 1. A failure leaves the handle unconnected and usable. */
VQ_API VQResult_enum vqAPIConnect(VQConnectionProxy* handle, const char* host, uint16_t port);
/* Connects at `level`. `implementation` is NULL or exactly "vqAPI_Core" (else 0x800C). Data
 * servers below revision 0.0.15729 are refused. */
VQ_API VQResult_enum vqAPIConnectEx(VQConnectionProxy* handle, const char* host, uint16_t port,
                                    VQAPIVersion_enum level, const char* implementation);
VQ_API VQResult_enum vqAPIDisconnect(VQConnectionProxy* handle);
VQ_API VQResult_enum vqAPIGetConnectionAPILevel(VQConnectionProxy* handle,
                                                VQAPIVersion_enum* level);
/* `parameters` may be NULL (sent as an empty text). */
VQ_API VQResult_enum vqAPIConnectDevice(VQConnectionProxy* handle, const char* deviceSerial,
                                        const char* interfaceName, const char* parameters);
/* `deviceSerial` may be NULL (sent as an empty text). */
VQ_API VQResult_enum vqAPIDisconnectDevice(VQConnectionProxy* handle, const char* deviceSerial);
VQ_API VQResult_enum vqAPIEchoDevice(VQConnectionProxy* handle, const char* deviceSerial);
VQ_API VQResult_enum vqAPISync(VQConnectionProxy* handle);
VQ_API VQResult_enum vqAPIUpdateDevices(VQConnectionProxy* handle);
VQ_API VQResult_enum vqAPISubscribe(VQConnectionProxy* handle, const char* path);
VQ_API VQResult_enum vqAPIUnSubscribe(VQConnectionProxy* handle, const char* path);
/* Sent without waiting; the answer arrives through vqAPIPollDataEx as an event of value type
 * VQ_VALUE_TYPE_ASYNC_REPLY carrying `tag`. */
VQ_API VQResult_enum vqAPIAsyncSubscribe(VQConnectionProxy* handle, const char* path,
                                         uint32_t tag);
VQ_API VQResult_enum vqAPIAsyncUnSubscribe(VQConnectionProxy* handle, const char* path,
                                           uint32_t tag);
/* The current values of the matching nodes arrive through vqAPIPollDataEx. */
VQ_API VQResult_enum vqAPIGetValueAsPollData(VQConnectionProxy* handle, const char* path);
VQ_API VQResult_enum vqAPIAsyncGetValueAsPollData(VQConnectionProxy* handle, const char* path,
                                                  uint32_t tag);
/* Waits up to `timeoutMs` for the next value and fills `event`; nothing in time gives 0 with
 * valueType and count 0. */
VQ_API VQResult_enum vqAPIPollDataEx(VQConnectionProxy* handle, VQEvent* event,
                                     uint32_t timeoutMs);
/* The matching paths, one per line (no line feed after the last); a result as long as the
 * buffer or longer gives 0x8010 and copies nothing. */
VQ_API VQResult_enum vqAPIListNodes(VQConnectionProxy* handle, const char* pathExpression,
                                    char* buffer, uint32_t bufferSize, uint32_t flags);
VQ_API VQResult_enum vqAPIListNodesJSON(VQConnectionProxy* handle, const char* pathExpression,
                                        char* buffer, uint32_t bufferSize, uint32_t flags);

/* ---- Discovery ---------------------------------------------------------------------------- */

/* The device id of an address ("dev8001", a host name, "dev8001@host"). The texts handed out
 * by vqAPIDiscoveryFind, vqAPIDiscoveryGet and vqAPIDiscoveryGetValueS stay valid until the
 * next vqAPIDiscoveryFind or vqAPIDestroy on the handle. [handle 0x801F] */
VQ_API VQResult_enum vqAPIDiscoveryFind(VQConnectionProxy* handle, const char* address,
                                        const char** deviceId);
/* The JSON description of a device found before. [handle 0x801F] */
VQ_API VQResult_enum vqAPIDiscoveryGet(VQConnectionProxy* handle, const char* deviceId,
                                       const char** json);
/* A text property ("serveraddress", "devicetype", ...). [handle 0x801F] */
VQ_API VQResult_enum vqAPIDiscoveryGetValueS(VQConnectionProxy* handle, const char* deviceId,
                                             const char* property, const char** value);
/* An integer property ("serverport", "apilevel", ...). */
VQ_API VQResult_enum vqAPIDiscoveryGetValueI(VQConnectionProxy* handle, const char* deviceId,
                                             const char* property, int64_t* value);
/* The ids of every device one discovery run finds, one per line; list-text rule as
 * vqAPIListNodes. */
VQ_API VQResult_enum vqAPIDiscoveryFindAll(VQConnectionProxy* handle, char* buffer,
                                           uint32_t bufferSize);

/* ---- Modules ------------------------------------------------------------------------------ */

/* A module is named by the 64-bit handle vqAPIModCreate stores; a handle is never 0 and never
 * reused while the connection handle lives. Module handles of one connection handle are for one
 * thread at a time, as the connection handle itself. An unknown module handle gives 0x8000. */

/* Creates a module by type name ("awgModule", "sweep", ...); an unknown name gives 0x4003 and
 * leaves `module` untouched. */
VQ_API VQResult_enum vqAPIModCreate(VQConnectionProxy* handle, uint64_t* module, const char* typeName);
/* Stops and releases the module; events it made and that were not given back go with it. */
VQ_API VQResult_enum vqAPIModClear(VQConnectionProxy* handle, uint64_t module);
VQ_API VQResult_enum vqAPIModExecute(VQConnectionProxy* handle, uint64_t module);
VQ_API VQResult_enum vqAPIModTrigger(VQConnectionProxy* handle, uint64_t module);
VQ_API VQResult_enum vqAPIModFinish(VQConnectionProxy* handle, uint64_t module);
/* Stores 1 when the module does not measure, else 0. */
VQ_API VQResult_enum vqAPIModFinished(VQConnectionProxy* handle, uint64_t module, int64_t* finished);
/* Progress from 0 to 1. */
VQ_API VQResult_enum vqAPIModProgress(VQConnectionProxy* handle, uint64_t module, double* progress);
/* Fills the module's result tree (its results for "", else the parameters of `path`) for the
 * vqAPIModNextNode walk. */
VQ_API VQResult_enum vqAPIModRead(VQConnectionProxy* handle, uint64_t module, const char* path);
VQ_API VQResult_enum vqAPIModSave(VQConnectionProxy* handle, uint64_t module, const char* fileName);
VQ_API VQResult_enum vqAPIModSubscribe(VQConnectionProxy* handle, uint64_t module, const char* path);
VQ_API VQResult_enum vqAPIModUnSubscribe(VQConnectionProxy* handle, uint64_t module, const char* path);
VQ_API VQResult_enum vqAPIModSetDoubleData(VQConnectionProxy* handle, uint64_t module, const char* path,
                                           double value);
VQ_API VQResult_enum vqAPIModSetIntegerData(VQConnectionProxy* handle, uint64_t module, const char* path,
                                            int64_t value);
VQ_API VQResult_enum vqAPIModSetString(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       const char* text);
VQ_API VQResult_enum vqAPIModSetStringUnicode(VQConnectionProxy* handle, uint64_t module, const char* path,
                                              const char16_t* text);
/* The bytes become one text of exactly `length` bytes, zero bytes included. */
VQ_API VQResult_enum vqAPIModSetByteArray(VQConnectionProxy* handle, uint64_t module, const char* path,
                                          const uint8_t* bytes, uint32_t length);
/* An unknown element type gives 0x8000 before the module handle is looked at. */
VQ_API VQResult_enum vqAPIModSetVector(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       const void* data, VQVectorElementType_enum elementType,
                                       uint32_t count);
VQ_API VQResult_enum vqAPIModGetDouble(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       double* value);
VQ_API VQResult_enum vqAPIModGetInteger(VQConnectionProxy* handle, uint64_t module, const char* path,
                                        int64_t* value);
/* Text with length: `length` receives the length plus one; a smaller buffer gives 0x8010. */
VQ_API VQResult_enum vqAPIModGetString(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       char* buffer, uint32_t* length, uint32_t bufferSize);
VQ_API VQResult_enum vqAPIModGetStringUnicode(VQConnectionProxy* handle, uint64_t module, const char* path,
                                              char16_t* buffer, uint32_t* length, uint32_t bufferSize);
/* Stores the element type always; a vector larger than *bufferSize bytes gives 0x8010 with the
 * needed size in *bufferSize and 0 in *count, else the data are copied and *count set. */
VQ_API VQResult_enum vqAPIModGetVector(VQConnectionProxy* handle, uint64_t module, const char* path,
                                       void* buffer, uint32_t* bufferSize,
                                       VQVectorElementType_enum* elementType, uint32_t* count);
/* List-text rule as vqAPIListNodes. */
VQ_API VQResult_enum vqAPIModListNodes(VQConnectionProxy* handle, uint64_t module, const char* pathExpression,
                                       char* buffer, uint32_t bufferSize, uint32_t flags);
VQ_API VQResult_enum vqAPIModListNodesJSON(VQConnectionProxy* handle, uint64_t module,
                                           const char* pathExpression, char* buffer, uint32_t bufferSize,
                                           uint32_t flags);
/* Moves to the next node of the tree vqAPIModRead filled: its path (cut to bufferSize - 1 and
 * terminated; 0x8010 when cut, the other outputs stored all the same), value type and chunk
 * count. Past the last node: 0x4003. A buffer size of 0 gives 0x8010 and stores nothing. */
VQ_API VQResult_enum vqAPIModNextNode(VQConnectionProxy* handle, uint64_t module, char* path,
                                      uint32_t bufferSize, VQValueType_enum* valueType,
                                      uint64_t* chunkCount);
/* Chunk `chunkIndex` (0 the oldest) of the current node into *event: NULL makes a new event, an
 * event of this module is refilled (and may move to a larger block, VQModuleEvent tells its
 * size: *event then changes). An index at or above the chunk count gives 0x801F. Vector nodes
 * leave *event as it is. A wave whose signals hold fewer values than its point count gives
 * 0x800E, naming the signal. */
VQ_API VQResult_enum vqAPIModGetChunk(VQConnectionProxy* handle, uint64_t module, uint64_t chunkIndex,
                                      VQModuleEvent** event);
/* Gives an event back; one not held by the module gives 0x8000 "Attempt to free untracked
 * memory.". */
VQ_API VQResult_enum vqAPIModEventDeallocate(VQConnectionProxy* handle, uint64_t module,
                                             VQModuleEvent* event);

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef VQ_STATIC_ASSERT

#endif /* ORVANE_VQAPI_H */
