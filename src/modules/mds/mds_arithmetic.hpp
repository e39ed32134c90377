#pragma once

// The arithmetic of multi-device synchronisation: trigger delays, timestamp targets, the
// board-revision check and the device-list check. Pure functions, so that each worked example
// can be checked without instruments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::mds {

// The clock ticks the common timestamp lies ahead of the latest device: 2^37.
inline constexpr std::uint64_t kTimestampLead = std::uint64_t{1} << 37;
// Trigger-delay units one cable hop of a KORAX chain adds.
inline constexpr std::int64_t kHopDelay = 3333;

// Thrown when a delay or timestamp does not fit the node it goes to; the text says which.
class OutOfRange : public std::exception {
 public:
  explicit OutOfRange(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The trigger delays of a KORAX chain from the measured delays M(0..N-1), in chain order:
// device 0 gets 0, device i >= 1 gets S + (N - i) * 3333 - (M(1) + ... + M(i)), S the sum of
// all. Throws OutOfRange when a delay leaves the signed 32-bit range.
std::vector<std::int32_t> koraxTriggerDelays(const std::vector<std::int32_t>& measured);

// The trigger delays KEX devices get in the delay calibration: device i >= 1 gets
// M(1) + ... + M(i); device 0 none (it keeps its value). Throws OutOfRange as above.
std::vector<std::int32_t> kexCalibrationDelays(const std::vector<std::int32_t>& measured);

// The trigger delays KEX devices get before the timestamp synchronisation, indexed by device:
// walking j = N-1 down to 0, a running sum adds M(0), M(N-1), M(N-2), ...; device j != 0 gets
// the sum, device 0 gets 0. Throws OutOfRange as above.
std::vector<std::int32_t> kexPrepareDelays(const std::vector<std::int32_t>& measured);

// The common timestamp: the latest device time plus 2^37 ticks. Throws OutOfRange when it
// passes the largest signed 64-bit value, the range of the timestamp nodes.
std::int64_t timestampTarget(const std::vector<std::uint64_t>& times);

// The PZ timestamp two seconds after the pulse: pulse + trunc(2.0 / timebase). Throws
// OutOfRange when it leaves the signed 64-bit range.
std::int64_t pulseTarget(std::int64_t pulseTimestamp, double timebase);

// True for a usable time base: finite and above 0.
bool isValidTimebase(double timebase);

// (major, minor) of a board revision text such as "1.4"; (-1, -1) when the text has fewer
// than two dot-separated parts or one of the first two is not a decimal number.
std::pair<int, int> boardRevision(const std::string& text);

// The warning about old boards among PZ devices, or nothing: counts the revisions below 1.4,
// and warns only when there are such and the texts are not all identical.
std::optional<std::string> boardRevisionWarning(const std::vector<std::string>& revisions);

// Whether `name` is a device serial: "dev" (any case) followed by one or more digits.
bool isValidDeviceSerial(const std::string& name);

// The names of a devices text: split at commas, empty names dropped, the rest as written.
std::vector<std::string> splitDeviceList(const std::string& text);

// Whether every name of the devices text is a device serial.
bool isValidDeviceList(const std::string& text);

}  // namespace orvane::mds
