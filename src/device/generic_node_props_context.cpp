#include "device/generic_node_props_context.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/xml_document.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

constexpr int kReadFlags = pt::xml_parser::trim_whitespace | pt::xml_parser::no_comments;

// Paths in warnings are cut to this many characters: a path is caller text and may be huge.
constexpr std::size_t kMaxLoggedPathLength = 1000;

std::string loggablePath(const std::string& path) {
  if (path.size() <= kMaxLoggedPathLength) return path;
  return path.substr(0, kMaxLoggedPathLength) + "... (" + std::to_string(path.size()) +
         " characters)";
}

std::string absolutePathText(const std::string& fileName) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
  return error ? fileName : absolute.string();
}

}  // namespace

std::string quotedPath(const std::string& path) {
  std::ostringstream out;
  out << std::quoted(path, '"', '&');
  return out.str();
}

GenericNodePropsContext::GenericNodePropsContext(std::string fileName, std::string_view builtinText,
                                                 PathMapper pathMapper,
                                                 CustomElementFilter customElementFilter)
    : fileName_(std::move(fileName)),
      builtinText_(builtinText),
      pathMapper_(std::move(pathMapper)),
      customElementFilter_(std::move(customElementFilter)) {}

std::string GenericNodePropsContext::rootName() const { return "nodeProps"; }

std::shared_ptr<NodeRuleExtrasBase> GenericNodePropsContext::makeRuleExtras() const {
  return std::make_shared<GenericNodeRuleExtras>(customElementFilter_);
}

std::shared_ptr<NodePropsItemExtrasBase> GenericNodePropsContext::makeItemExtras(
    const std::shared_ptr<NodeRuleExtrasBase>& ruleExtras) const {
  return std::make_shared<GenericNodePropsItemExtras>(ruleExtras);
}

std::string GenericNodePropsContext::mapPath(const std::string& path) const {
  return pathMapper_ ? pathMapper_(path) : path;
}

void GenericNodePropsContext::reportMissingEntry(const std::string& path) const {
  ORVANE_LOG(warning) << "No entry for " << loggablePath(path) << " in " << quotedPath(fileName_);
}

NodePropsSource GenericNodePropsContext::load(pt::ptree& tree) {
  ORVANE_LOG(debug) << "Try to load node properties from file "
                    << quotedPath(absolutePathText(fileName_));
  std::ifstream file(fileName_);
  if (!file.is_open()) {
    loadBuiltin(tree);
    return NodePropsSource::Builtin;
  }
  file.close();

  // At warning: a file picked up from the working directory changes every node's properties.
  ORVANE_LOG(warning) << "Using node properties from file " << quotedPath(fileName_);
  try {
    tree = readXml(fileName_, kReadFlags);
    return NodePropsSource::Override;
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Can't read node properties from file " << quotedPath(fileName_)
                        << ": " << e.what() << ". Using the built-in node properties instead.";
  }
  tree.clear();
  loadBuiltin(tree);
  return NodePropsSource::Builtin;
}

void GenericNodePropsContext::loadBuiltin(pt::ptree& tree) {
  ORVANE_LOG(info) << "Using node properties from array (size: " << builtinText_.size() << ")";
  tree = readXmlText(builtinText_, kReadFlags, "built-in node properties");
}

std::string GenericNodePropsContext::documentName() const { return fileName_; }

GenericNodeRuleExtras::GenericNodeRuleExtras(
    GenericNodePropsContext::CustomElementFilter customElementFilter)
    : customElementFilter_(std::move(customElementFilter)) {}

bool GenericNodeRuleExtras::acceptsCustomElement(const std::string& name) const {
  return customElementFilter_ && customElementFilter_(name);
}

void GenericNodeRuleExtras::readElement(const std::string& name, const pt::ptree& element,
                                        NodeAttributes& attributes) {
  if (name == "desc" || name == "preprocessor") {
    readText(name, element, attributes);
  } else if (name == "unit") {
    readUnit(element, attributes);
  } else if (name == "option") {
    readOption(element, attributes);
  }
}

void GenericNodeRuleExtras::readText(const std::string& key, const pt::ptree& element,
                                     NodeAttributes& attributes) {
  storeForDevices(key, element.data(), attributes, readAttributeList(element, "device"));
}

void GenericNodeRuleExtras::readUnit(const pt::ptree& element, NodeAttributes& attributes) {
  readText("unit", element, attributes);
  attributes["unitattr"] = element.get<std::string>("<xmlattr>.unit", "");
}

void GenericNodeRuleExtras::readOption(const pt::ptree& element, NodeAttributes& attributes) {
  const std::string valueText = element.get<std::string>("<xmlattr>.value", "");
  // Leading blanks and a sign are accepted and trailing characters ignored; no digits, or a
  // value outside 32 bits, throws std::invalid_argument or std::out_of_range.
  const int value = std::stoi(valueText);

  for (const auto& [childName, child] : element) {
    if (childName != "desc") continue;
    const std::vector<std::string> devices = readAttributeList(child, "device");
    const std::vector<std::string> keywords = readAttributeList(child, "keyword");
    const std::string text = composeOptionText(child.data(), keywords);
    if (devices.empty()) {
      optionTable_[value]["all"] = text;
      for (const std::string& keyword : keywords) attributes[keyword] = valueText;
      continue;
    }
    for (const std::string& device : devices) {
      optionTable_[value][device] = text;
      for (const std::string& keyword : keywords) attributes[keyword + device] = valueText;
    }
  }
}

std::vector<std::string> readAttributeList(const pt::ptree& element, const std::string& name) {
  const std::string text = element.get<std::string>(pt::ptree::path_type("<xmlattr>." + name), "");
  std::vector<std::string> items;
  if (text.empty()) return items;
  for (const std::string_view item : splitAt(text, '|')) items.emplace_back(item);
  return items;
}

void storeForDevices(const std::string& key, const std::string& text, NodeAttributes& attributes,
                     const std::vector<std::string>& devices) {
  if (devices.empty()) {
    attributes[key] = text;
    return;
  }
  for (const std::string& device : devices) attributes[key + device] = text;
}

}  // namespace orvane
