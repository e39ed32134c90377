// The description answers of CoreDefaultDeviceConnectivity: JSON text and single properties.
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "discovery/core_default_device_connectivity.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"

namespace orvane {

namespace {

using boost::property_tree::ptree;

// An array of the non-empty texts; the writer has no empty array, so none left gives "".
void putTextArray(ptree& tree, const char* key, const std::vector<std::string>& texts) {
  ptree array;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    ptree item;
    item.put_value(text);
    array.push_back({"", item});
  }
  if (array.empty()) {
    tree.put(key, "");
  } else {
    tree.add_child(key, array);
  }
}

std::string joinLines(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

}  // namespace

std::string CoreDefaultDeviceConnectivity::getJson(const std::string& deviceId) const {
  const DeviceDescription d = get(deviceId);
  ptree tree;
  tree.put("timestamp", d.timestamp);
  tree.put("deviceid", d.deviceid);
  tree.put("devicetype", d.devicetype);
  tree.put("serveraddress", d.serveraddress);
  tree.put("serverport", d.serverport);
  tree.put("apilevel", static_cast<std::int32_t>(d.apilevel));
  tree.put("serverversion", d.serverversion);
  tree.put("minclientrev", d.minclientrev);
  tree.put("discoverable", d.discoverable);
  putTextArray(tree, "interfaces", d.interfaces);
  tree.put("connected", d.connected);
  tree.put("available", d.available);
  tree.put("owner", d.owner);
  tree.put("status", d.status);
  tree.put("statusflags", d.statusflags);
  putTextArray(tree, "options", d.options);
  tree.put("firmwarerev", d.firmwarerev);
  tree.put("minserverrev", d.minserverrev);
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, true);
  return text.str();
}

std::int64_t CoreDefaultDeviceConnectivity::getPropInteger(const std::string& deviceId, const std::string& name) const {
  const DeviceDescription d = get(deviceId);
  if (name == "timestamp") return static_cast<std::int64_t>(d.timestamp);
  if (name == "serverport") return d.serverport;
  if (name == "apilevel") return d.apilevel;
  if (name == "discoverable") return d.discoverable ? 1 : 0;
  if (name == "available") return d.available ? 1 : 0;
  if (name == "statusflags") return d.statusflags;
  if (name == "minclientrev") return d.minclientrev;
  if (name == "firmwarerev") return d.firmwarerev;
  if (name == "minserverrev") return d.minserverrev;
  ORVANE_THROW(VQAPIException("Property '" + name + "' of type Integer not found.", VQ_ERROR_COMMAND));
}

std::string CoreDefaultDeviceConnectivity::getPropString(const std::string& deviceId, const std::string& name) const {
  DeviceDescription d = get(deviceId);
  if (name == "deviceid") return d.deviceid;
  if (name == "devicetype") return d.devicetype;
  if (name == "serveraddress") return d.serveraddress;
  if (name == "interfaces") return joinLines(d.interfaces);
  if (name == "connected") return d.connected;
  if (name == "owner") return d.owner;
  if (name == "status") return d.status;
  if (name == "options") return joinLines(d.options);
  if (name == "serverversion") return d.serverversion;
  ORVANE_THROW(VQAPIException("Property '" + name + "' of type String not found.", VQ_ERROR_COMMAND));
}

}  // namespace orvane
