// The impedance calibration trace reader on arbitrary bytes, then the binary image of what it
// read: any input must be read or refused with VQException, never crash, and whatever was read
// must make an image whose header states its own size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    orvane::logging::setLogLevel(orvane::logging::fatal);
    return true;
  }();
  (void)quiet;
  orvane::CalibData calib;
  try {
    orvane::parseCalibTraceJSON(calib, std::span<const std::uint8_t>(data, size), "dev1234");
  } catch (const orvane::VQException&) {
    return 0;
  }
  std::vector<std::uint8_t> image;
  try {
    orvane::writeCalibBinaryData(calib, image);
  } catch (const orvane::VQException&) {
    // Only an image beyond 2 GiB may be refused, which no fuzz input reaches.
    __builtin_trap();
  }
  if (!image.empty()) {
    std::int32_t stated = 0;
    std::memcpy(&stated, image.data(), sizeof stated);
    if (static_cast<std::size_t>(stated) != image.size()) __builtin_trap();
  }
  std::vector<std::uint8_t> text;
  writeCalibTraceJSON(calib, text);
  return 0;
}
