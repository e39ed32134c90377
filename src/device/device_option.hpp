#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "device/device_type_code.hpp"

namespace orvane {

// An option installed on an instrument, as reported one per line by the instrument.
enum class DeviceOption : std::uint32_t {
  PZ = 0,  // accepted as "PZ" or "PZK"
  MD = 1,
  FF = 2,
  PLL = 3,
  PID = 4,
  MOD = 5,
  RT = 6,  // accepted as "RT" or "RTK"
  UHS = 7,
  AWG = 8,
  DIG = 9,
  G10 = 10,  // "10G"
  QE = 11,
  F5M = 12,
  RUB = 13,
  BOX = 14,
  IA = 15,
  WEB = 16,
  CNT = 17,
  NOUI = 18,
  ME = 19,
  PC = 20,
  QA = 21,
  SKW = 22,
  W16 = 23,  // "16W"
  QC2CH = 24,
  QC4CH = 25,
  QC6CH = 26,
};

// The option an option text names (exact, case-sensitive), or nothing for an unknown text.
std::optional<DeviceOption> findDeviceOption(std::string_view text);

// The option an option text names. Throws VQException "Empty device option string." for the
// empty text and "Unknown device option '<text>'." for a text in no table.
DeviceOption toDeviceOption(std::string_view text);

// The name of an option as the naming family writes it: the VRN family writes "PZK" and "RTK"
// where every other family writes "PZ" and "RT". Codes outside the table give "".
std::string deviceOptionName(DeviceOption option, DeviceFamily namingFamily);

// The option set of one instrument with the option names of its naming family.
//
// A caller must know: an option given twice, or under two accepted texts, is held once.
class DeviceOptions {
 public:
  // An empty set.
  explicit DeviceOptions(DeviceFamily namingFamily = DeviceFamily::None);
  // The options of the texts; throws as toDeviceOption does for any text (the set fails as a
  // whole).
  DeviceOptions(const std::vector<std::string>& texts, DeviceFamily namingFamily);

  const std::unordered_set<DeviceOption>& options() const noexcept { return options_; }
  // Option name (for the naming family) to option, in name order.
  const std::map<std::string, DeviceOption>& names() const noexcept { return names_; }
  DeviceFamily namingFamily() const noexcept { return namingFamily_; }

 private:
  std::unordered_set<DeviceOption> options_;
  std::map<std::string, DeviceOption> names_;
  DeviceFamily namingFamily_;
};

// The names of the options (for the naming family), in name order, joined with `separator`;
// "" for an empty set.
std::string joinDeviceOptionNames(const std::unordered_set<DeviceOption>& options,
                                  DeviceFamily namingFamily, std::string_view separator);

// The option texts of an options node: trimmed of white space at both ends and cut at line
// feeds, runs of line feeds counting as one, so empty lines give no items. Carriage returns and
// blanks inside the text stay part of the items.
std::vector<std::string> splitOptionsString(std::string_view text);

}  // namespace orvane
