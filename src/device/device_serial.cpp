#include "device/device_serial.hpp"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <locale>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

bool hasDevPrefix(std::string_view text) {
  return text.size() >= 3 && (text[0] == 'D' || text[0] == 'd') &&
         (text[1] == 'E' || text[1] == 'e') && (text[2] == 'V' || text[2] == 'v');
}

std::uint32_t parseNumbersOnly(std::string_view text) {
  checkNumbersOnlySerial(text);
  return boost::lexical_cast<std::uint32_t>(std::string(text));
}

std::uint32_t parseSerialText(std::string_view text) {
  return hasDevPrefix(text) ? extractFromDevPlusNumbers(text) : parseNumbersOnly(text);
}

}  // namespace

bool isValidDeviceId(std::string_view name) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = name.find_first_not_of(space);
  if (first == std::string_view::npos) return false;
  name = name.substr(first, name.find_last_not_of(space) - first + 1);
  return name.size() > 3 && hasDevPrefix(name) &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isValidDeviceList(std::string_view list) {
  if (list.empty()) return true;
  const auto names = splitAt(list, ',');
  return std::all_of(names.begin(), names.end(), isValidDeviceId);
}

void checkNumbersOnlySerial(std::string_view text) {
  if (text.empty()) {
    ORVANE_THROW(VQException("Empty device serial supplied."));
  }
  const std::locale locale;
  if (!std::all_of(text.begin(), text.end(), [&](char c) { return std::isdigit(c, locale); })) {
    ORVANE_THROW(VQException("Invalid device serial supplied ('" + std::string(text) + "')."));
  }
}

std::uint32_t extractFromDevPlusNumbers(std::string_view text) {
  try {
    return parseNumbersOnly(text.substr(std::min<std::size_t>(3, text.size())));
  } catch (const VQException&) {
    ORVANE_THROW(VQException("Invalid device serial supplied ('" + std::string(text) + "')."));
  }
}

DeviceSerial::DeviceSerial(std::string_view text) : number_(parseSerialText(text)) {}

DeviceSerial DeviceSerial::fromPath(std::string_view path) {
  const auto levels = pathLevelRegex(path);
  if (levels.empty()) {
    ORVANE_THROW(VQException("Can't extract device serial from path " + std::string(path)));
  }
  return DeviceSerial(*levels.begin());
}

std::string DeviceSerial::toString() const {
  if (!text_) text_ = "DEV" + std::to_string(number_);
  return *text_;
}

std::string DeviceSerial::toLowerString() const { return "dev" + std::to_string(number_); }

bool isVrnSerial(std::uint32_t n) { return n <= 1999 || (n >= 18000 && n <= 19999); }
bool isKexSerial(std::uint32_t n) { return (n >= 2000 && n <= 2999) || (n >= 20000 && n <= 21999); }
bool isPzSerial(std::uint32_t n) { return n >= 3000 && n <= 7999; }
bool isKoraxSerial(std::uint32_t n) { return n >= 8000 && n <= 9999; }
bool isHolvaSerial(std::uint32_t n) { return n >= 10000 && n <= 11999; }
bool isTrvSerial(std::uint32_t n) { return n >= 12000 && n <= 13999; }
bool isTrvaccSerial(std::uint32_t n) { return n >= 16000 && n <= 17999; }
bool isBlxSerial(std::uint32_t n) { return n >= 22000 && n <= 23999; }

}  // namespace orvane
