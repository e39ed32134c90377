#pragma once

// Internal to the node-properties engine: included by its sources only, since it exposes
// boost.regex and property_tree.
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/node_props_context.hpp"

namespace orvane::detail {

// One rule element of a node-properties document ("defaultNodeRule", "branchRule" or
// "leafRule") with its child rules.
//
// A caller must know: a rule at level L tests only component L of a path, against piece L of
// its match text; the whole match text is compiled separately for the captures. A rule is
// immutable once built.
class NodeRule {
 public:
  // Rules nest at most this deep; a deeper document is refused.
  static constexpr std::size_t kMaxLevel = 64;

  // The placeholder for paths that no rule matches while the document has no default rule:
  // matches nothing, has no attributes and no extras.
  NodeRule();

  // Builds the rule of `element` at `level`, and its children. Throws std::runtime_error for a
  // match text with too few pieces for its level or nesting beyond kMaxLevel,
  // boost::regex_error for an invalid expression, and what the extras throw for an element
  // they cannot read.
  NodeRule(const boost::property_tree::ptree& element, std::size_t level,
           const NodePropsContextBase& context);

  // The rule at the level of the last component, reached depth first through rules whose
  // level expressions match each component in full; the first success wins, document order
  // breaks ties. Null when none matches.
  const NodeRule* match(const std::vector<std::string_view>& components) const;

  // The groups of the whole-path match of `path` ([0] the whole match; a group that took no
  // part gives ""); empty when the path does not match.
  std::vector<std::string> captures(const std::string& path) const;

  // The deepest level among this rule and its descendants.
  std::size_t deepestLevel() const;

  const std::map<std::string, std::string>& customAttributes() const { return customAttributes_; }
  const std::shared_ptr<const NodeAttributes>& attributes() const { return attributes_; }
  const std::shared_ptr<NodeRuleExtrasBase>& extras() const { return extras_; }

 private:
  std::size_t level_ = 0;
  boost::regex levelRegex_;
  boost::regex pathRegex_;
  std::map<std::string, std::string> customAttributes_;
  std::shared_ptr<const NodeAttributes> attributes_;
  std::shared_ptr<NodeRuleExtrasBase> extras_;
  std::vector<NodeRule> children_;
};

}  // namespace orvane::detail
