#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/node_props_context.hpp"

namespace orvane {

// The context of both built-in node-properties documents: reads the document from a file of a
// fixed name in the working directory when one can be opened, else from the built-in text.
//
// A caller must know: the override file is a documented interface. When it replaces the
// built-in text a warning names it; when it cannot be read, is not well-formed, holds a NUL
// byte or nests too deep (foundation/xml_document.hpp), or NodeProps refuses its rules, a
// warning says why and the built-in text is used instead.
class GenericNodePropsContext : public NodePropsContextBase {
 public:
  using PathMapper = std::function<std::string(const std::string&)>;
  using CustomElementFilter = std::function<bool(const std::string&)>;

  // `fileName`: the override file, relative to the working directory. `builtinText`: the
  // built-in document; it must outlive the context. `pathMapper` maps paths before look-up
  // (none: unchanged); `customElementFilter` names custom rule elements (none: no element is).
  GenericNodePropsContext(std::string fileName, std::string_view builtinText,
                          PathMapper pathMapper = {}, CustomElementFilter customElementFilter = {});

  // "nodeProps".
  std::string rootName() const override;
  // GenericNodeRuleExtras with a copy of the custom-element filter.
  std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras() const override;
  // GenericNodePropsItemExtras sharing the rule's extras.
  std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(
      const std::shared_ptr<NodeRuleExtrasBase>& ruleExtras) const override;
  std::string mapPath(const std::string& path) const override;
  // Warning "No entry for <path> in \"<fileName>\"".
  void reportMissingEntry(const std::string& path) const override;
  NodePropsSource load(boost::property_tree::ptree& tree) override;
  void loadBuiltin(boost::property_tree::ptree& tree) override;
  std::string documentName() const override;

 private:
  std::string fileName_;
  std::string_view builtinText_;
  PathMapper pathMapper_;
  CustomElementFilter customElementFilter_;
};

// The rule extras of the generic context: reads "desc", "unit", "preprocessor" and "option"
// elements into the rule's attributes and its option table.
class GenericNodeRuleExtras : public NodeRuleExtrasBase {
 public:
  explicit GenericNodeRuleExtras(GenericNodePropsContext::CustomElementFilter customElementFilter);

  bool acceptsCustomElement(const std::string& name) const override;
  // "desc" and "preprocessor" through readText, "unit" through readUnit, "option" through
  // readOption; any other element is ignored. Throws std::bad_cast-family errors for an option
  // whose value is not a 32-bit integer.
  void readElement(const std::string& name, const boost::property_tree::ptree& element,
                   NodeAttributes& attributes) override;
  const OptionTable& optionTable() const override { return optionTable_; }

  // Stores the element's text under `key` for its device list.
  static void readText(const std::string& key, const boost::property_tree::ptree& element,
                       NodeAttributes& attributes);
  // readText under "unit", then the element's "unit" attribute under "unitattr".
  static void readUnit(const boost::property_tree::ptree& element, NodeAttributes& attributes);
  // One "option" element: its value and, per "desc" child, the option text per device and the
  // keyword attributes.
  void readOption(const boost::property_tree::ptree& element, NodeAttributes& attributes);

 private:
  GenericNodePropsContext::CustomElementFilter customElementFilter_;
  OptionTable optionTable_;
};

// The item extras of the generic context: the item's rule's option table.
class GenericNodePropsItemExtras : public NodePropsItemExtrasBase {
 public:
  explicit GenericNodePropsItemExtras(std::shared_ptr<NodeRuleExtrasBase> ruleExtras)
      : ruleExtras_(std::move(ruleExtras)) {}
  OptionTable optionTable() const override { return ruleExtras_->optionTable(); }

 private:
  std::shared_ptr<NodeRuleExtrasBase> ruleExtras_;
};

// The attribute `name` of an element split at every '|' (empty pieces kept); an absent or
// empty attribute gives an empty list.
std::vector<std::string> readAttributeList(const boost::property_tree::ptree& element,
                                           const std::string& name);

// Stores `text` under `key` for an empty device list, else under `key` + device for each device.
void storeForDevices(const std::string& key, const std::string& text, NodeAttributes& attributes,
                     const std::vector<std::string>& devices);

// A file-system path as log lines write it: in double quotes, with '"' and '&' escaped by '&'.
std::string quotedPath(const std::string& path);

}  // namespace orvane
