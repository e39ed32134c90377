#pragma once

#include <cstdint>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace orvane {

class CoreNodeTree;
class DeviceType;
struct CoreVectorData;
struct Revision;

// The settings document of one or more instruments: "settings" with a "head" (format 6,
// release, time of the save) and one "deviceSettings" element per device holding its type,
// serial, options and the value of every settings node below "nodes". A save builds the whole
// document in memory and replaces the file in one step (`ptreeToFile`): a failed save leaves
// the former file as it was.

// The document of the settings file at `path`; an empty document when nothing is there.
// Throws `VQException` naming the file when something is there that cannot be read or is no
// well-formed XML (a NUL byte and nesting beyond `kMaxXmlNesting` included, see
// foundation/xml_document.hpp), so that a save never replaces a file it could not understand.
boost::property_tree::ptree loadSettingsFile(const std::string& path);

// Creates the "settings" element when missing and sets its format and head, modified now or at
// `modifiedSeconds` since 1970; other content of the document stays. Returns "settings".
boost::property_tree::ptree& writeSettingsHeader(boost::property_tree::ptree& document,
                                                 const Revision& revision);
boost::property_tree::ptree& writeSettingsHeader(boost::property_tree::ptree& document,
                                                 const Revision& revision,
                                                 std::int64_t modifiedSeconds);

// Sets the deviceType and deviceSerial attributes of `deviceElement` and replaces its
// "options" with one "option" per installed option of `type`.
void writeDeviceHeader(boost::property_tree::ptree& deviceElement, const DeviceType& type,
                       const std::string& device);

// The key of node `path` below the device element: "nodes" followed by the levels of the
// path after the leading empty and device-name levels, a level starting with a digit with
// "ch" in front ("/dev1/sigouts/0/amplitudes/3" gives "nodes.sigouts.ch0.amplitudes.ch3").
std::string settingsNodeKey(const std::string& path, const std::string& device);

// Writes every node of `tree` that belongs to `device` below "nodes" of `deviceElement`, in
// the tree's order. A key already present is overwritten, so a second save of the same nodes
// writes their current values.
void writeDeviceNodes(boost::property_tree::ptree& deviceElement, const CoreNodeTree& tree,
                      const std::string& device);

// Writes a vector value at `key` with its "vectortype" attribute; a code outside the
// element-type table is logged and writes nothing.
void writeVectorValue(std::uint32_t elementType, const std::string& key,
                      boost::property_tree::ptree& deviceElement, const CoreVectorData& value);

// The elements of a numeric or complex vector as text, joined with ","; a complex element is
// "real|imag". Doubles keep 17 significant digits and floats 9, so a load restores every bit.
std::string writeVectorElements(std::uint32_t elementType, const CoreVectorData& value);

// The bytes of a text vector up to the first zero byte.
std::string writeStringVector(const CoreVectorData& value);

// Replaces the element at `key` with one holding "real" and "imag" and the complextype
// attribute "double".
void writeComplexValue(const std::string& key, boost::property_tree::ptree& deviceElement,
                       double real, double imag);

// A double as the settings file holds it: 17 significant digits, classic locale.
std::string settingsDoubleText(double value);

// Writes `document` as indented UTF-8 XML with CR LF line ends to a temporary file beside
// `path`, syncs it and renames it to `path`. Every text, attribute and comment reads back through
// `loadSettingsFile` as it is held, white space and control characters included. Throws
// `VQException` "Unable to write to file " and the path when it cannot; the file at `path` is then
// unchanged.
void ptreeToFile(const boost::property_tree::ptree& document, const std::string& path);

}  // namespace orvane
