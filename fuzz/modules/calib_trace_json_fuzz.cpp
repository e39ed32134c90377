// The impedance calibration trace reader on arbitrary bytes, then the binary image and the text
// of what it read: any input must be read or refused with VQException, never crash; whatever was
// read must make an image whose header states its own size, and a text that reads back as what
// was written.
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
  // Frequency-limit tables of other than 8 entries do not come back: the reader gives a header
  // the default tables then. The caller's header starts with them, so that a document without
  // a header keeps tables that read back.
  orvane::CalibData calib;
  calib.setDefaultFreqLimits();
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
  // What was read is written, read again and written again: the second text must be the first.
  // The first write already rounds every number to the text's precision and turns what JSON
  // cannot hold into null, so from there on nothing may change: a member that did not come
  // back, or came back as something else, shows as a difference.
  std::vector<std::uint8_t> text;
  writeCalibTraceJSON(calib, text);
  orvane::CalibData again;
  again.setDefaultFreqLimits();
  try {
    orvane::parseCalibTraceJSON(again, text, "dev1234");
  } catch (const orvane::VQException&) {
    __builtin_trap();
  }
  if (again.traces.size() != calib.traces.size()) __builtin_trap();
  std::vector<std::uint8_t> textAgain;
  writeCalibTraceJSON(again, textAgain);
  if (textAgain != text) __builtin_trap();
  return 0;
}
