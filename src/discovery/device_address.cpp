#include "discovery/device_address.hpp"

#include <array>

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "device/device_serial.hpp"
#include "device/device_type_code.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

// Compiled once per process on first use; read-only afterwards, so shared by every thread.
const boost::regex& ipForm() {
  static const boost::regex form(R"(^(?<ip>(?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::(?<port>[0-9]+))?$)",
                                 boost::regex::perl);
  return form;
}

const boost::regex& deviceNameForm() {
  static const boost::regex form(
      R"(^(?<prefix>(vrn-|kex-|pz-|korax-|trv-|holva-|trvacc-|blx-))?(?<dev>(dev))(?<serial>([0-9]+))(?<domain>(\.[^:]*))?(?::(?<port>([0-9]+)))?$)",
      boost::regex::perl | boost::regex::icase);
  return form;
}

const boost::regex& hostForm() {
  static const boost::regex form(R"(^(?<host>([^:]+))(?::(?<port>([0-9]+)))?$)",
                                 boost::regex::perl | boost::regex::icase);
  return form;
}

// Thrown at the refusing line of parseDeviceAddress, so that the throw names that function.
VQAPIException refusal(const char* message) { return VQAPIException(message, VQ_ERROR_DEVICE_NOT_FOUND); }

// Family prefixes in the order they are tried; any other prefix the pattern admits is "kex-".
struct PrefixFamily {
  std::string_view prefix;
  DeviceFamily family;
};
constexpr std::array<PrefixFamily, 7> kPrefixFamilies = {{
    {"pz-", DeviceFamily::PZ},
    {"korax-", DeviceFamily::KORAX},
    {"vrn-", DeviceFamily::VRN},
    {"trv-", DeviceFamily::TRV},
    {"holva-", DeviceFamily::HOLVA},
    {"trvacc-", DeviceFamily::TRVACC},
    {"blx-", DeviceFamily::BLX},
}};

DeviceFamily familyOfPrefix(std::string_view prefix) {
  for (const PrefixFamily& entry : kPrefixFamilies) {
    if (equalsIgnoringAsciiCase(prefix, entry.prefix)) return entry.family;
  }
  return DeviceFamily::KEX;
}

// The family whose serial ranges hold `serial`, in the order the ranges are tried.
DeviceFamily familyOfSerial(std::uint32_t serial) {
  if (isVrnSerial(serial)) return DeviceFamily::VRN;
  if (isKexSerial(serial)) return DeviceFamily::KEX;
  if (isPzSerial(serial)) return DeviceFamily::PZ;
  if (isKoraxSerial(serial)) return DeviceFamily::KORAX;
  if (isHolvaSerial(serial)) return DeviceFamily::HOLVA;
  if (isTrvSerial(serial)) return DeviceFamily::TRV;
  if (isTrvaccSerial(serial)) return DeviceFamily::TRVACC;
  if (isBlxSerial(serial)) return DeviceFamily::BLX;
  return DeviceFamily::None;
}

// Digits to a number of T's width; a number too large throws boost::bad_lexical_cast.
template <class T>
T toNumber(const boost::ssub_match& digits) {
  return boost::lexical_cast<T>(digits.str());
}

bool octetsWithinRange(const std::string& ip) {
  for (const std::string_view octet : splitAt(ip, '.')) {
    if (boost::lexical_cast<unsigned>(octet) > 255) return false;
  }
  return true;
}

}  // namespace

ParsedDeviceAddress parseDeviceAddress(std::string_view address) {
  const std::string text(address);
  ParsedDeviceAddress parsed;
  boost::smatch match;

  if (boost::regex_match(text, match, ipForm())) {
    // The pattern admits up to three digits per number; an address is more than that.
    if (!octetsWithinRange(match["ip"].str())) ORVANE_THROW(refusal("No valid device serial string."));
    if (!match["port"].matched) ORVANE_THROW(refusal("Plain IP should be provided with explicit port number."));
    parsed.flags = ParsedDeviceAddress::hostKnown | ParsedDeviceAddress::portGiven;
    parsed.host = match["ip"].str();
    parsed.port = toNumber<std::uint16_t>(match["port"]);
    return parsed;
  }

  if (boost::regex_match(text, match, deviceNameForm())) {
    parsed.serial = toNumber<std::uint32_t>(match["serial"]);
    parsed.flags = ParsedDeviceAddress::familyKnown | ParsedDeviceAddress::serialKnown;
    const bool prefixed = match["prefix"].matched;
    const DeviceFamily family = prefixed ? familyOfPrefix(match["prefix"].str()) : familyOfSerial(parsed.serial);
    parsed.family = static_cast<std::uint32_t>(family);
    if (family == DeviceFamily::None) parsed.flags &= ~ParsedDeviceAddress::familyKnown;
    if (match["domain"].matched) {
      if (!prefixed) ORVANE_THROW(refusal("Use prefixed device name (e.g. 'pz-devNNN') in hostname context."));
      parsed.flags |= ParsedDeviceAddress::hostKnown;
      parsed.host = match["prefix"].str() + match["dev"].str() + match["serial"].str() + match["domain"].str();
    }
    if (match["port"].matched) {
      parsed.flags |= ParsedDeviceAddress::portGiven;
      parsed.port = toNumber<std::uint16_t>(match["port"]);
    }
    return parsed;
  }

  if (boost::regex_match(text, match, hostForm())) {
    parsed.flags = ParsedDeviceAddress::hostKnown;
    parsed.host = match["host"].str();
    if (match["port"].matched) {
      ORVANE_LOG(debug) << "Port is specified. Will force port.";
      parsed.flags |= ParsedDeviceAddress::portGiven;
      parsed.port = toNumber<std::uint16_t>(match["port"]);
    }
    return parsed;
  }

  ORVANE_THROW(refusal("No valid device serial string."));
}

}  // namespace orvane
