#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The result codes of the C API boundary, also carried by every exception of the VQException
// family. 0 is success, 0x4000 and up are warnings, 0x8000 and up errors of the library and the
// data server, 0x9000 and up refusals reported by an instrument (see deviceStatusToResult).
enum VQResult_enum : std::int32_t {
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
  VQ_ERROR_DEVICE_TOO_MANY_PENDING = 0x9102,
};

// The text of a result code from the process-wide table, or "Unknown error code" for a code the
// table does not hold. The reference stays valid for the whole run; never fails, takes no lock.
const std::string& getResultCodeMessage(std::int32_t code);

// The class of a result code: 0 for success, 0x4000 for the warnings 0x4000 to 0x4005, 0x8000
// for everything else (instrument refusals and unknown codes included).
std::uint32_t getResultCodeSeverity(std::uint32_t code);

}  // namespace orvane
