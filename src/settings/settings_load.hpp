#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace orvane {

// The checks and conversions that read a settings document back into node values. Every
// conversion is strict: a token that is no complete number of the element type, an integer
// outside the element's range or a complex element without "|" throws `VQException` naming
// the token, so a load can check the whole device element before it sends any value.

// A vector value ready for a vector set: the element bytes in host order and their count.
struct ParsedVector {
  std::uint32_t elementType = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t count = 0;
};

// The element type code of a "vectortype" attribute: a decimal code, or a type name
// ("uint8" ... "complex_double", "asciiz"). An unknown name throws `VQException` "Unrecognised
// text found while converting to VQVectorElementType_enum"; a code outside the table is
// returned as it is for the caller to refuse.
std::uint32_t parseVectorType(std::string_view attribute);

// The elements of a vector element's text, split at ","; empty tokens are dropped. A text
// vector (code 6) is the whole text followed by one zero byte. `elementType` must be 0 to 8.
ParsedVector parseVectorText(std::uint32_t elementType, std::string_view text);

// The text of a scalar element or of a complex value's part as a whole decimal integer (integer
// settings are saved with every digit); none when it is not one.
std::optional<std::int64_t> parseSettingsInteger(std::string_view text);

// The text of a scalar element or of a complex value's part as a double, read as a stream reads
// it in the classic locale; none unless the whole text, but for white space after it, is that
// number.
std::optional<double> parseSettingsDouble(const std::string& text);

// A complex vector element "real|imag", each part a complete number of T.
template <class T>
std::complex<T> parseComplexElement(std::string_view token);

// The key below "nodes" of a listed path: lower case, the first "/device/" removed, levels
// joined with "." and a level starting with a digit prefixed with "ch"
// ("/DEV123/SIGOUTS/0/AMPLITUDES/3" gives "sigouts.ch0.amplitudes.ch3").
std::string settingsLookupKey(std::string_view listedPath, std::string_view device);

// Moves, for each external reference n in turn, its DEMODSELECT path in front of its ENABLE
// path (compared in any letter case), so that a load selects the demodulator before it enables
// the reference.
void orderExtRefNodes(std::vector<std::string>& paths);

// The "deviceSettings" element for a device: below "settings", the first element named
// `elementName` whose attribute `attributeName` is `value` (compared in any letter case, a
// missing attribute reads "unknown"). A document without "settings" is searched at its top
// level the same way. Null when none fits.
const boost::property_tree::ptree* findDeviceSettings(const boost::property_tree::ptree& root,
                                                      const std::string& elementName,
                                                      const std::string& attributeName,
                                                      const std::string& value);

}  // namespace orvane
