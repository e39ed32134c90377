#pragma once

#include <string>

#include "device/string_node_reader.hpp"

namespace orvane {

// What the conversion of data-server events into nodes asks of the client session: the time
// base and the maximum demodulator rate of the device that owns a path, and (through
// `StringNodeReader`) text nodes for reading a device's type. The client session implements
// it; tests give fakes.
//
// A caller must know: each answer may take a request to the data server on first use, and the
// session's connection and server errors pass through unchanged.
class ConversionSession : public StringNodeReader {
 public:
  // Seconds per tick of the clock of the device that owns `path`.
  virtual double getTimeBase(const std::string& path) = 0;

  // The maximum demodulator rate (samples per second) of the device that owns `path`.
  virtual double getMaxDemodRate(const std::string& path) = 0;
};

}  // namespace orvane
