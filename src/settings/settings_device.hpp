#pragma once

#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace orvane {

class ClientSession;
class CoreNodeTree;
class DeviceType;

// Reading the settings of one instrument through a data-server session, and applying a saved
// "deviceSettings" element to one.

// Syncs and fetches every settings node of `device` into `tree` under its path; a node
// already in the tree under that path is replaced, so that a tree kept across saves always
// holds the current values. Session errors pass through.
void readDeviceSettingsTree(ClientSession& session, CoreNodeTree& tree, const std::string& device);

// Sets to 0 every listed node that changes or locks other settings by itself (output
// autorange, external-reference enables, and by the device's options PLL, PID, impedance and
// interlock nodes), then syncs.
void disableAutomaticNodes(const std::vector<std::string>& paths, ClientSession& session,
                           const DeviceType& type);

// Refuses, with a `VQException` that names the setting and what is wrong with it, an element that
// a load would stop in: no "options" or no "nodes", a vector setting of an unknown type or with
// an element that does not convert, a complex setting without a number in "real" or "imag".
// Sends nothing. A load checks every listed instrument's entry with it before the first set.
//
// The setting is named by its key and the entry that holds it, which is never presented as the
// loaded instrument's own unless the file or the caller says so:
//
// | the element's "deviceSerial"      | `unnamedEntry` | the entry is named                               |
// |-----------------------------------|----------------|--------------------------------------------------|
// | a device id, `device` in any case | any            | <device>                                         |
// | another device id                 | any            | <the id, trimmed, lower case> (loading <device>) |
// | no device id, or none             | empty          | <device>: the caller says the entry is its own   |
// | no device id, or none             | a text         | <unnamedEntry> (loading <device>)                |
//
// `unnamedEntry` says how the caller found an entry that names no instrument, as "the first PZIA
// entry" for a single instrument that takes the first entry of its type. No text of a serial
// that is no device id reaches the message.
void checkDeviceSettings(const boost::property_tree::ptree& element, const std::string& device,
                         const std::string& unnamedEntry = {});

// Applies `element` to `device`: warns about a differing type, serial or options, switches
// off the automatic nodes, then sets every settings node the server lists from the element in
// the server's order (an external reference's demodulator selection before its enable) and
// syncs. Text nodes, which the server's JSON listing names by their type, get their saved text;
// integers are set as integers, other numbers as doubles. The whole element is checked
// (`checkDeviceSettings`) before the first set, so a refused element sends nothing.
//
// A load is not atomic: when the server refuses a value or the session fails midway, what was
// set so far stays on the instrument, the zeros of the automatic nodes included. A refused set
// is logged as a warning and the load goes on; the final sync raises what the server reports.
void loadDeviceSettings(ClientSession& session, const boost::property_tree::ptree& element,
                        const std::string& device);

// `loadDeviceSettings` of an element that `checkDeviceSettings` has accepted, without checking
// it again; `unnamedEntry` as there. Given an element it would refuse, it throws at the first bad
// setting, after the sets before it.
void applyDeviceSettings(ClientSession& session, const boost::property_tree::ptree& element,
                         const std::string& device, const std::string& unnamedEntry = {});

}  // namespace orvane
