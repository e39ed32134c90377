#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <memory>
#include <string>

#include "device/option_text.hpp"

// The three seams through which the node-properties engine (NodeProps) reaches its document and
// stores what the rule elements say. GenericNodePropsContext and its extras are the
// implementations both built-in documents use.
namespace orvane {

// Where a loaded node-properties document came from.
enum class NodePropsSource {
  Builtin,   // the text built into the program
  Override,  // a file that replaced it
};

// What a rule keeps of the elements it does not interpret itself (the option table, and
// whatever else an implementation reads).
class NodeRuleExtrasBase {
 public:
  virtual ~NodeRuleExtrasBase() = default;

  // True when rule children named `name` are custom elements (kept as expression texts).
  virtual bool acceptsCustomElement(const std::string& name) const = 0;

  // Stores one generic child element of the rule into `attributes` and into the extras' own
  // state. Throws on an element it cannot read (which refuses the document).
  virtual void readElement(const std::string& name, const boost::property_tree::ptree& element,
                           NodeAttributes& attributes) = 0;

  // The rule's options.
  virtual const OptionTable& optionTable() const = 0;
};

// What an answered path keeps of its rule's extras.
class NodePropsItemExtrasBase {
 public:
  virtual ~NodePropsItemExtrasBase() = default;

  // A copy of the option table of the item's rule.
  virtual OptionTable optionTable() const = 0;
};

// The source of a node-properties document and the factory of the extras.
//
// A caller must know: NodeProps calls `load` once, while it is constructed; afterwards only the
// const operations are used, from any thread, under the NodeProps' own lock.
class NodePropsContextBase {
 public:
  virtual ~NodePropsContextBase() = default;

  // The name of the document's root element.
  virtual std::string rootName() const = 0;

  // New extras for a rule being built.
  virtual std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras() const = 0;

  // New extras for an item of the rule whose extras are `ruleExtras`.
  virtual std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(
      const std::shared_ptr<NodeRuleExtrasBase>& ruleExtras) const = 0;

  // The path under which `path` is looked up.
  virtual std::string mapPath(const std::string& path) const = 0;

  // Reports a path that no rule describes.
  virtual void reportMissingEntry(const std::string& path) const = 0;

  // Fills the empty `tree` with the document and says where it came from. Throws when the
  // built-in text cannot be read.
  virtual NodePropsSource load(boost::property_tree::ptree& tree) = 0;

  // Fills the empty `tree` with the built-in document; used when a document that replaced it
  // turns out to be unusable. Throws when the built-in text cannot be read.
  virtual void loadBuiltin(boost::property_tree::ptree& tree) = 0;

  // The name under which the document is known in messages.
  virtual std::string documentName() const = 0;
};

}  // namespace orvane
