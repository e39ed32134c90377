#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The serial of an instrument, "DEV" followed by a decimal number; the key of per-device maps.
//
// A caller must know: equality and ordering compare the number only. `toString` fills a text
// cache without a lock, so build the text before sharing one object between threads (or copy).
class DeviceSerial {
 public:
  // Parses "DEV1234", "dev1234" or "1234". Throws VQException "Empty device serial supplied."
  // or "Invalid device serial supplied ('...')." (naming the whole text for a prefixed one),
  // and boost::bad_lexical_cast for a number above 4294967295.
  explicit DeviceSerial(std::string_view text);

  // The serial of the first non-empty level of a node path (/dev8/demods/0 gives 8).
  // Throws VQException "Can't extract device serial from path ..." for a path without levels,
  // or the parse errors above for a first level that is not a serial.
  static DeviceSerial fromPath(std::string_view path);

  std::uint32_t number() const noexcept { return number_; }

  // "DEV" followed by the number.
  std::string toString() const;
  // "dev" followed by the number, as in node paths.
  std::string toLowerString() const;

  friend bool operator==(const DeviceSerial& a, const DeviceSerial& b) { return a.number_ == b.number_; }
  friend bool operator<(const DeviceSerial& a, const DeviceSerial& b) { return a.number_ < b.number_; }

 private:
  std::uint32_t number_ = 0;
  mutable std::optional<std::string> text_;
};

// Throws VQException unless the text is non-empty and all decimal digits.
void checkNumbersOnlySerial(std::string_view text);

// The number of a "DEV..." text (prefix of any case); errors name the whole text.
std::uint32_t extractFromDevPlusNumbers(std::string_view text);

// True when `name`, without the white space around it, is "dev" followed by one or more
// decimal digits, in any letter case ("dev12", " DEV8 "). The check of one name of a device
// list; no range check on the number.
bool isValidDeviceId(std::string_view name);

// True when every name of a comma-separated device list passes `isValidDeviceId`; the empty
// text is valid (no device), while an empty name between commas or at either end is not
// ("dev1,,dev2", "dev1,").
bool isValidDeviceList(std::string_view list);

// Serial number ranges of the product families (both ends included).
bool isVrnSerial(std::uint32_t number);
bool isKexSerial(std::uint32_t number);
bool isPzSerial(std::uint32_t number);
bool isKoraxSerial(std::uint32_t number);
bool isHolvaSerial(std::uint32_t number);
bool isTrvSerial(std::uint32_t number);
bool isTrvaccSerial(std::uint32_t number);
bool isBlxSerial(std::uint32_t number);

}  // namespace orvane
