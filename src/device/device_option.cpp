#include "device/device_option.hpp"

#include <algorithm>
#include <array>
#include <locale>
#include <set>
#include <unordered_map>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

struct OptionNames {
  std::string_view vrnName;
  std::string_view otherName;
};

constexpr std::array<OptionNames, 27> kOptionNames = {{
    {"PZK", "PZ"},   {"MD", "MD"},       {"FF", "FF"},       {"PLL", "PLL"},   {"PID", "PID"},
    {"MOD", "MOD"},  {"RTK", "RT"},      {"UHS", "UHS"},     {"AWG", "AWG"},   {"DIG", "DIG"},
    {"10G", "10G"},  {"QE", "QE"},       {"F5M", "F5M"},     {"RUB", "RUB"},   {"BOX", "BOX"},
    {"IA", "IA"},    {"WEB", "WEB"},     {"CNT", "CNT"},     {"NOUI", "NOUI"}, {"ME", "ME"},
    {"PC", "PC"},    {"QA", "QA"},       {"SKW", "SKW"},     {"16W", "16W"},   {"QC2CH", "QC2CH"},
    {"QC4CH", "QC4CH"}, {"QC6CH", "QC6CH"},
}};

const std::unordered_map<std::string_view, DeviceOption>& optionTable() {
  static const auto table = [] {
    std::unordered_map<std::string_view, DeviceOption> t;
    for (std::size_t code = 0; code < kOptionNames.size(); ++code) {
      t.emplace(kOptionNames[code].vrnName, static_cast<DeviceOption>(code));
      t.emplace(kOptionNames[code].otherName, static_cast<DeviceOption>(code));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<DeviceOption> findDeviceOption(std::string_view text) {
  const auto& table = optionTable();
  const auto it = table.find(text);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

DeviceOption toDeviceOption(std::string_view text) {
  if (text.empty()) {
    ORVANE_THROW(VQException("Empty device option string."));
  }
  if (const auto option = findDeviceOption(text)) return *option;
  ORVANE_THROW(VQException("Unknown device option '" + std::string(text) + "'."));
}

std::string deviceOptionName(DeviceOption option, DeviceFamily namingFamily) {
  const auto code = static_cast<std::uint32_t>(option);
  if (code >= kOptionNames.size()) return {};
  const OptionNames& names = kOptionNames[code];
  return std::string(namingFamily == DeviceFamily::VRN ? names.vrnName : names.otherName);
}

DeviceOptions::DeviceOptions(DeviceFamily namingFamily) : namingFamily_(namingFamily) {}

DeviceOptions::DeviceOptions(const std::vector<std::string>& texts, DeviceFamily namingFamily)
    : namingFamily_(namingFamily) {
  for (const std::string& text : texts) {
    const DeviceOption option = toDeviceOption(text);
    options_.insert(option);
    names_.emplace(deviceOptionName(option, namingFamily), option);
  }
}

std::string joinDeviceOptionNames(const std::unordered_set<DeviceOption>& options,
                                  DeviceFamily namingFamily, std::string_view separator) {
  std::set<std::string> names;
  for (const DeviceOption option : options) names.insert(deviceOptionName(option, namingFamily));
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

std::vector<std::string> splitOptionsString(std::string_view text) {
  const std::locale locale;
  auto isSpace = [&](char c) { return std::isspace(c, locale); };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);

  std::vector<std::string> items;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    if (end > begin) items.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

}  // namespace orvane
