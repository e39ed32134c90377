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
// Sends nothing. The setting is named by its key and the instrument the element was saved for
// (its "deviceSerial" where that is a device id, else `device`), followed by "(loading <device>)" where `device` is another
// one, as when a single instrument takes the first entry of its type. A load of several
// instruments checks every entry with it before the first set on any of them.
void checkDeviceSettings(const boost::property_tree::ptree& element, const std::string& device);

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
// it again. Given an element it would refuse, it throws at the first bad setting, after the sets
// before it.
void applyDeviceSettings(ClientSession& session, const boost::property_tree::ptree& element,
                         const std::string& device);

}  // namespace orvane
