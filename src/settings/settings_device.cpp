#include "settings/settings_device.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>
#include <cmath>
#include <complex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "device/device_option.hpp"
#include "device/device_serial.hpp"
#include "device/device_type.hpp"
#include "device/device_type_code.hpp"
#include "device/node_path.hpp"
#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_node.hpp"
#include "session/client_session.hpp"
#include "settings/settings_load.hpp"

namespace orvane {

namespace pt = boost::property_tree;

namespace {

constexpr std::uint32_t kSettingsListFlags = 15;  // recursive, absolute, leaves, settings only
constexpr std::uint32_t kSettingsOnly = 8;

// Whose entry a refusal names, by the table of `checkDeviceSettings`.
std::string entryOwner(const pt::ptree& element, const std::string& device, const std::string& unnamedEntry) {
  const std::string saved = element.get<std::string>("<xmlattr>.deviceSerial", "");
  if (!isValidDeviceId(saved)) return unnamedEntry.empty() ? device : unnamedEntry + " (loading " + device + ")";
  const std::string id = toLowerAscii(boost::algorithm::trim_copy(saved));
  if (equalsIgnoringAsciiCase(id, device)) return device;
  return id + " (loading " + device + ")";
}

const pt::ptree& requiredChild(const pt::ptree& element, const char* name, const std::string& owner) {
  const auto child = element.get_child_optional(name);
  if (!child) {
    throw VQException("The settings of " + owner + " have no \"" + std::string(name) + "\" element");
  }
  return *child;
}

// A refusal names the setting by its key in the file and the instrument whose entry holds it: a
// file of several instruments holds the same keys in each entry.
std::string settingName(const std::string& key, const std::string& owner) { return key + " for " + owner; }

double complexPart(const pt::ptree& element, const char* part, const std::string& key, const std::string& owner) {
  const auto child = element.get_child_optional(part);
  const std::optional<double> value = child ? parseSettingsDouble(child->data()) : std::nullopt;
  if (!value) {
    throw VQException("The complex setting " + settingName(key, owner) + " has no number in \"" + part + "\"");
  }
  return *value;
}

// The element type code of a vector setting; a code outside the table is returned for the
// caller to skip. A user reads the refusal of an unknown type name, so it names the setting.
std::uint32_t vectorType(const pt::ptree& element, const std::string& key, const std::string& owner) {
  const std::string type = element.get<std::string>("<xmlattr>.vectortype");
  try {
    return parseVectorType(type);
  } catch (const VQException&) {
    throw VQException("The vector setting " + settingName(key, owner) + " has the unknown vectortype '" + type + "'");
  }
}

// The elements of a vector setting of a known type (`code` 0 to 8).
ParsedVector vectorValue(std::uint32_t code, const pt::ptree& element, const std::string& key,
                         const std::string& owner) {
  try {
    return parseVectorText(code, element.data());
  } catch (const VQException& e) {
    throw VQException("The vector setting " + settingName(key, owner) + " does not convert: " + e.message());
  }
}

// Every vector and complex element below `nodes` converts, so that the load sets nothing
// from a file it would stop in. The walk visits every element, those below a vector or complex
// element included: the load looks a setting up by its path alone, and "imps.ch0.z" is found
// below an "imps" that carries a type of its own.
void checkNodes(const pt::ptree& nodes, const std::string& key, const std::string& owner) {
  for (const auto& [name, child] : nodes) {
    if (name == "<xmlattr>") continue;
    const std::string childKey = key.empty() ? name : key + "." + name;
    if (child.get_child_optional("<xmlattr>.complextype")) {
      complexPart(child, "real", childKey, owner);
      complexPart(child, "imag", childKey, owner);
    } else if (child.get_child_optional("<xmlattr>.vectortype")) {
      const std::uint32_t code = vectorType(child, childKey, owner);
      if (code <= VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) vectorValue(code, child, childKey, owner);
    }
    checkNodes(child, childKey, owner);
  }
}

void checkOptions(const pt::ptree& options, const DeviceType& current) {
  for (const auto& [name, child] : options) {
    const std::string& text = child.data();
    const std::optional<DeviceOption> option = findDeviceOption(text);
    if (!option) {
      const bool tolerated = text.find("DEMOD") != std::string::npos ||
                             text.find("PLL") != std::string::npos || text == "VRNTA" || text == "VRNCA";
      if (!tolerated) {
        ORVANE_LOG(warning) << "Unknown option ('" << text
                            << "') found in the settings file. Consider upgrading to a newer Arvenic version.";
      }
      continue;
    }
    if (!current.hasOption(*option)) {
      ORVANE_LOG(warning) << "Current device does not have the option '" << text
                          << "' which is present in the settings file";
    }
  }
}

void checkIdentity(const pt::ptree& element, const DeviceType& current, const std::string& device) {
  const DeviceType saved = makeDeviceType(element.get<std::string>("<xmlattr>.deviceType", "<unknown>"), "");
  if (!(saved == current)) {
    ORVANE_LOG(warning) << "Current device type '" << current
                        << "' does not match the one saved in the settings file: '" << saved << "'";
  }
  const std::string serial = element.get<std::string>("<xmlattr>.deviceSerial", "<unknown>");
  if (serial != device) {
    ORVANE_LOG(warning) << "Current device serial '" << device
                        << "' differs from the one saved in the settings file: '" << serial << "'";
  }
}

void loadVector(ClientSession& session, const std::string& path, const std::string& key, const std::string& owner,
                const pt::ptree& element) {
  const std::uint32_t code = vectorType(element, key, owner);
  if (code > VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    ORVANE_LOG(error) << "Unsupported CoreVectorData type " << code << " found while loading settings " << path;
    return;
  }
  const ParsedVector vector = vectorValue(code, element, key, owner);
  try {
    session.setVector(path, vector.bytes.data(), static_cast<VQVectorElementType_enum>(code), vector.count);
  } catch (const VQAPIException& e) {
    ORVANE_LOG(warning) << "Error writing vector setting to the path '" << path << "' - ignored. " << e.what();
  }
}

void loadScalar(ClientSession& session, const std::string& path, const std::string& key,
                const std::string& text, bool last) {
  // Integers are set as integers: that keeps those above 2^53.
  if (const std::optional<std::int64_t> integer = parseSettingsInteger(text)) {
    try {
      if (last) {
        session.syncSetInt(path, *integer);
      } else {
        session.asyncSetInt(path, *integer);
      }
    } catch (const VQAPIException& e) {
      ORVANE_LOG(warning) << "Error setting the value '" << *integer << "' to the path '" << path
                          << "' - ignored. " << e.what();
    }
    return;
  }
  const std::optional<double> value = parseSettingsDouble(text);
  if (!value) {
    ORVANE_LOG(warning) << "Setting " << key << " holds no number ('" << text << "') - ignored.";
    return;
  }
  if (std::isnan(*value)) return;  // what a node without a numeric value saves
  try {
    if (last) {
      session.syncSetDouble(path, *value);
    } else {
      session.asyncSetDouble(path, *value);
    }
  } catch (const VQAPIException& e) {
    ORVANE_LOG(warning) << "Error setting the value '" << *value << "' to the path '" << path << "' - ignored. "
                        << e.what();
  }
}

// The lower-case paths of the text nodes among the settings the server lists: their saved
// text is set as it is, never read as a number.
std::set<std::string> textNodes(ClientSession& session, const std::string& device) {
  const JsonString listing = session.listNodesJson(NodePaths("/" + device), kSettingsListFlags);
  const nlohmann::json document = nlohmann::json::parse(listing.text, nullptr, false);
  std::set<std::string> paths;
  if (!document.is_object()) {
    ORVANE_LOG(warning) << "The node listing of " << device << " is no JSON object; text settings are not restored.";
    return paths;
  }
  for (const auto& [entry, description] : document.items()) {
    if (!description.is_object() || description.value("Type", "") != "String") continue;
    paths.insert(toLowerAscii(description.value("Node", entry)));
  }
  return paths;
}

void loadText(ClientSession& session, const std::string& path, const std::string& text) {
  try {
    session.setString(path, text);
  } catch (const VQAPIException& e) {
    ORVANE_LOG(warning) << "Error setting the value '" << text << "' to the path '" << path << "' - ignored. "
                        << e.what();
  }
}

}  // namespace

void readDeviceSettingsTree(ClientSession& session, CoreNodeTree& tree, const std::string& device) {
  session.sync();
  for (std::unique_ptr<VqNode>& node : session.getNodes(NodePaths("/" + device), kSettingsOnly)) {
    const std::string name = node->name();
    tree.insert_or_assign(name, std::shared_ptr<VqNode>(std::move(node)));
  }
}

void disableAutomaticNodes(const std::vector<std::string>& paths, ClientSession& session,
                           const DeviceType& type) {
  std::string pattern = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  const char* pll = "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  if (type.getFamily() == DeviceFamily::VRN) {
    if (type.hasOption(DeviceOption::PLL)) pattern += pll;
    if (type.hasOption(DeviceOption::PID)) pattern += "|.*/PIDS/.*/ENABLE";
  } else if (type.hasOption(DeviceOption::PID)) {
    pattern += std::string("|.*/PIDS/.*/ENABLE") + pll;
  }
  if (type.hasOption(DeviceOption::IA)) pattern += "|.*/IMPS/.*/ENABLE";
  if (type.hasOption(DeviceOption::BOX)) pattern += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  const boost::regex automatic(pattern, boost::regex::icase);
  for (const std::string& path : paths) {
    if (boost::regex_match(path, automatic)) session.asyncSetInt(path, 0);
  }
  session.sync();
}

void checkDeviceSettings(const pt::ptree& element, const std::string& device, const std::string& unnamedEntry) {
  const std::string owner = entryOwner(element, device, unnamedEntry);
  requiredChild(element, "options", owner);
  checkNodes(requiredChild(element, "nodes", owner), "", owner);
}

void loadDeviceSettings(ClientSession& session, const pt::ptree& element, const std::string& device) {
  checkDeviceSettings(element, device);
  applyDeviceSettings(session, element, device);
}

void applyDeviceSettings(ClientSession& session, const pt::ptree& element, const std::string& device,
                         const std::string& unnamedEntry) {
  const std::string owner = entryOwner(element, device, unnamedEntry);
  const pt::ptree& options = requiredChild(element, "options", owner);
  const pt::ptree& nodes = requiredChild(element, "nodes", owner);

  const DeviceType current = readDeviceType(session, device);
  checkIdentity(element, current, device);
  checkOptions(options, current);

  std::vector<std::string> paths = session.listNodes(NodePaths("/" + device), kSettingsListFlags);
  const std::set<std::string> texts = textNodes(session, device);
  orderExtRefNodes(paths);
  disableAutomaticNodes(paths, session, current);

  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::string key = settingsLookupKey(path, device);
    const auto found = nodes.get_child_optional(key);
    if (!found) {
      ORVANE_LOG(warning) << "Path '" << key << "' not found in settings file.";
      continue;
    }
    if (found->get_child_optional("<xmlattr>.complextype")) {
      session.setComplex(path, {complexPart(*found, "real", key, owner), complexPart(*found, "imag", key, owner)});
    } else if (found->get_child_optional("<xmlattr>.vectortype")) {
      loadVector(session, path, key, owner, *found);
    } else if (texts.contains(toLowerAscii(path))) {
      loadText(session, path, found->data());
    } else {
      loadScalar(session, path, key, found->data(), i + 1 == paths.size());
    }
  }
  session.sync();
}

}  // namespace orvane
