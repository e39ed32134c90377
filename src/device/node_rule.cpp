#include "device/node_rule.hpp"

#include <stdexcept>

#include "foundation/text_utils.hpp"

namespace orvane::detail {
namespace {

namespace pt = boost::property_tree;

constexpr const char* kNoMatch = "$-NO-MATCH-";

std::vector<std::string> matchPieces(const std::string& matchText) {
  std::vector<std::string> pieces;
  for (const std::string_view piece : splitAt(matchText, '/')) pieces.emplace_back(piece);
  if (!pieces.empty() && pieces.front().empty()) pieces.erase(pieces.begin());
  return pieces;
}

}  // namespace

NodeRule::NodeRule()
    : levelRegex_(kNoMatch), pathRegex_(kNoMatch), attributes_(std::make_shared<NodeAttributes>()) {}

NodeRule::NodeRule(const pt::ptree& element, std::size_t level, const NodePropsContextBase& context)
    : level_(level), extras_(context.makeRuleExtras()) {
  if (level > kMaxLevel) {
    throw std::runtime_error("rules are nested deeper than " + std::to_string(kMaxLevel) +
                             " levels");
  }
  const std::string matchText = element.get<std::string>("<xmlattr>.match", kNoMatch);
  const std::vector<std::string> pieces = matchPieces(matchText);
  if (level >= pieces.size()) {
    throw std::runtime_error("the match text '" + matchText + "' of a rule at level " +
                             std::to_string(level) + " has too few pieces");
  }
  levelRegex_ = boost::regex(pieces[level]);
  pathRegex_ = boost::regex(matchText);

  auto attributes = std::make_shared<NodeAttributes>();
  for (const auto& [name, child] : element) {
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    if (name == "branchRule" || name == "leafRule") {
      children_.emplace_back(child, level + 1, context);
    } else if (extras_->acceptsCustomElement(name)) {
      customAttributes_[name] = child.data();
    } else {
      extras_->readElement(name, child, *attributes);
    }
  }
  attributes_ = std::move(attributes);
}

const NodeRule* NodeRule::match(const std::vector<std::string_view>& components) const {
  if (level_ >= components.size()) return nullptr;
  const std::string_view component = components[level_];
  try {
    if (!boost::regex_match(component.begin(), component.end(), levelRegex_,
                            boost::match_any)) {
      return nullptr;
    }
  } catch (const std::runtime_error&) {
    // The engine gave up on an expression too complex for this component: no match.
    return nullptr;
  }
  if (level_ + 1 >= components.size()) return this;
  for (const NodeRule& child : children_) {
    if (const NodeRule* matched = child.match(components)) return matched;
  }
  return nullptr;
}

std::vector<std::string> NodeRule::captures(const std::string& path) const {
  boost::smatch match;
  try {
    if (!boost::regex_match(path, match, pathRegex_)) return {};
  } catch (const std::runtime_error&) {
    return {};
  }
  std::vector<std::string> groups;
  groups.reserve(match.size());
  for (const auto& group : match) groups.push_back(group.matched ? group.str() : std::string());
  return groups;
}

std::size_t NodeRule::deepestLevel() const {
  std::size_t deepest = level_;
  for (const NodeRule& child : children_) deepest = std::max(deepest, child.deepestLevel());
  return deepest;
}

}  // namespace orvane::detail
