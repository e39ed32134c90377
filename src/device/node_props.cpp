#include "device/node_props.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>

#include "device/device_type_code.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_rule.hpp"
#include "device/parser_state_keeper.hpp"
#include "device/value_preprocessor.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

constexpr const char* kCantParse =
    "Can't parse node properties data - node properties will not be available.";

// Bounds on custom-attribute expansion: a result that again holds an expression is expanded
// again, so a document could otherwise make the expansion run for ever or grow without end.
constexpr int kMaxExpansions = 64;
constexpr std::size_t kMaxExpandedLength = 65536;

// The first "${expression}" of the text: {position of '$', position of '}'}; nothing
// when there is none. The expression is at least one character and holds no '}'.
std::optional<std::pair<std::size_t, std::size_t>> findExpression(const std::string& text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t open = text.find("${", start);
    if (open == std::string::npos) return std::nullopt;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string::npos) return std::nullopt;
    if (close > open + 2) return std::make_pair(open, close);
    start = open + 1;
  }
}

// The custom attributes of a rule with their expressions replaced by their values.
NodeAttributes expandExpressions(const std::map<std::string, std::string>& custom,
                                 const std::vector<std::string>& captures) {
  NodeAttributes expanded;
  detail::ParserStateKeeper* keeper = nullptr;
  std::unique_lock<std::mutex> lock;
  for (const auto& [key, original] : custom) {
    std::string text = original;
    int rounds = 0;
    while (const auto hit = findExpression(text)) {
      if (rounds == kMaxExpansions || text.size() > kMaxExpandedLength) {
        ORVANE_LOG(error) << "Expansion of the node property '" << key
                          << "' stopped: it keeps producing expressions";
        break;
      }
      if (keeper == nullptr) {
        keeper = &detail::ParserStateKeeper::instance();
        lock = keeper->lock();
        keeper->setParameters(captures);
      }
      const auto [open, close] = *hit;
      const std::string value = keeper->evaluate(text.substr(open + 2, close - open - 2));
      text = text.substr(0, open) + value + text.substr(close + 1);
      ++rounds;
    }
    expanded[key] = std::move(text);
  }
  return expanded;
}

struct OptionEntry {
  std::string valueText;
  std::vector<std::string> keywords;
  std::string description;
};

}  // namespace

struct NodeProps::Rules {
  std::vector<detail::NodeRule> rules;
  detail::NodeRule defaultRule;
  std::size_t deepestLevel = 0;
};

namespace {

// Builds the rules of a loaded document into `rules`. On failure the rules built so far stay
// and the reason is returned.
std::optional<std::string> buildRules(const pt::ptree& tree, const NodePropsContextBase& context,
                                      std::vector<detail::NodeRule>& rules,
                                      detail::NodeRule& defaultRule) {
  try {
    const pt::ptree& root = tree.get_child(pt::ptree::path_type(context.rootName(), '\0'));
    for (const auto& [name, element] : root) {
      if (name == "defaultNodeRule") {
        defaultRule = detail::NodeRule(element, 0, context);
      } else if (name == "branchRule" || name == "leafRule") {
        rules.emplace_back(element, 0, context);
      }
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

NodePropsItem::NodePropsItem(std::string path, std::vector<std::string> captures,
                             std::shared_ptr<const NodeAttributes> attributes,
                             std::shared_ptr<NodePropsItemExtrasBase> extras)
    : path_(std::move(path)),
      captures_(std::move(captures)),
      attributes_(std::move(attributes)),
      extras_(std::move(extras)) {}

std::string NodePropsItem::attribute(const std::string& key) const {
  const auto it = attributes_->find(key);
  return it == attributes_->end() ? std::string() : it->second;
}

NodeProps::NodeProps(std::shared_ptr<NodePropsContextBase> context) : context_(std::move(context)) {
  pt::ptree tree;
  const NodePropsSource source = context_->load(tree);

  auto rules = std::make_shared<Rules>();
  auto failure = buildRules(tree, *context_, rules->rules, rules->defaultRule);
  if (failure && source == NodePropsSource::Override) {
    ORVANE_LOG(warning) << "Can't parse node properties data from file "
                        << quotedPath(context_->documentName()) << ": " << *failure
                        << ". Using the built-in node properties instead.";
    tree.clear();
    context_->loadBuiltin(tree);
    rules = std::make_shared<Rules>();
    failure = buildRules(tree, *context_, rules->rules, rules->defaultRule);
  }
  if (failure) {
    ORVANE_LOG(warning) << kCantParse;
    ORVANE_LOG(debug) << "Node properties of " << quotedPath(context_->documentName())
                      << " refused: " << *failure;
  }
  for (const detail::NodeRule& rule : rules->rules) {
    rules->deepestLevel = std::max(rules->deepestLevel, rule.deepestLevel());
  }
  rules_ = std::move(rules);
}

NodeProps::NodeProps(const NodeProps& other) {
  const std::lock_guard lock(other.mutex_);
  context_ = other.context_;
  rules_ = other.rules_;
  preprocessors_ = other.preprocessors_;
  cache_ = other.cache_;
}

NodeProps::~NodeProps() = default;

std::shared_ptr<const NodePropsItem> NodeProps::buildItem(const std::string& mappedPath,
                                                          bool reportMissing) const {
  // Components: the pieces between '/', the empty first piece of a leading '/' dropped.
  const bool leadingEmpty = mappedPath.empty() || mappedPath.front() == '/';
  const std::size_t componentCount =
      static_cast<std::size_t>(std::count(mappedPath.begin(), mappedPath.end(), '/')) + 1 -
      (leadingEmpty ? 1 : 0);

  const detail::NodeRule* rule = nullptr;
  // A path longer than every chain of rules matches nothing; such a path is not even split.
  if (componentCount > 0 && componentCount <= rules_->deepestLevel + 1) {
    std::vector<std::string_view> components;
    components.reserve(componentCount);
    std::string_view rest(mappedPath);
    if (leadingEmpty && !rest.empty()) rest.remove_prefix(1);
    while (true) {
      const std::size_t end = std::min(rest.find('/'), rest.size());
      components.push_back(rest.substr(0, end));
      if (end == rest.size()) break;
      rest.remove_prefix(end + 1);
    }
    for (const detail::NodeRule& topRule : rules_->rules) {
      if ((rule = topRule.match(components))) break;
    }
  }
  if (rule == nullptr) {
    if (reportMissing) context_->reportMissingEntry(mappedPath);
    rule = &rules_->defaultRule;
  }

  std::vector<std::string> captures = rule->captures(mappedPath);
  std::shared_ptr<const NodeAttributes> attributes = rule->attributes();
  if (!rule->customAttributes().empty()) {
    auto merged = std::make_shared<NodeAttributes>(expandExpressions(rule->customAttributes(), captures));
    for (const auto& entry : *rule->attributes()) merged->insert(entry);
    attributes = std::move(merged);
  }
  auto extras = rule->extras() ? context_->makeItemExtras(rule->extras()) : nullptr;
  return std::make_shared<const NodePropsItem>(mappedPath, std::move(captures),
                                               std::move(attributes), std::move(extras));
}

std::shared_ptr<const NodePropsItem> NodeProps::itemLocked(const std::string& path,
                                                           bool reportMissing) const {
  std::string mapped = context_->mapPath(path);
  if (const auto it = cache_.find(mapped); it != cache_.end()) return it->second;

  auto item = buildItem(mapped, reportMissing);
  if (mapped.size() <= kMaxCachedPathLength) {
    if (cache_.size() >= kMaxCachedItems) cache_.clear();
    cache_.emplace(std::move(mapped), item);
  }
  return item;
}

bool NodeProps::existingNodeLocked(const std::string& path) const {
  return itemLocked(path, false)->attribute("desc") != "[empty]";
}

std::string NodeProps::resolvePathLocked(const std::string& path, const std::string& prefix) const {
  const std::string rooted = (!path.empty() && path.front() == '/') ? path : "/" + path;
  if (existingNodeLocked(rooted)) return rooted;
  if (std::string prefixed = prefix + rooted; existingNodeLocked(prefixed)) return prefixed;
  if (std::string common = "common" + rooted; existingNodeLocked(common)) return common;
  return path;
}

std::string NodeProps::attributeForDeviceLocked(const std::string& path, const std::string& name,
                                                const std::string& deviceType) const {
  const std::string resolved = resolvePathLocked(path, "");
  const std::string family = deviceFamilyName(toDeviceFamily(deviceType));
  const auto item = itemLocked(resolved, true);

  // The first non-empty text of: the exact device type, its family, no restriction.
  auto lookUp = [&](const std::string& key) {
    const auto it = item->attributes().find(key);
    return it == item->attributes().end() ? std::string() : it->second;
  };
  std::string result;
  if (!deviceType.empty()) result = lookUp(name + deviceType);
  if (result.empty() && !family.empty()) result = lookUp(name + family);
  if (result.empty()) result = lookUp(name);

  if (deviceType.empty()) {
    ORVANE_LOG(debug) << "prop = " << name << ", value = " << result
                      << ", totalPath = " << resolved;
  } else {
    ORVANE_LOG(debug) << "prop = " << name << ", value = " << result << ", totalPath = " << resolved
                      << ", deviceType = " << deviceType;
  }
  return result;
}

bool NodeProps::existingNode(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return existingNodeLocked(path);
}

std::string NodeProps::resolvePath(const std::string& path, const std::string& prefix) const {
  const std::lock_guard lock(mutex_);
  return resolvePathLocked(path, prefix);
}

std::string NodeProps::getAttribute(const std::string& path, const std::string& key) const {
  const std::lock_guard lock(mutex_);
  return itemLocked(path, true)->attribute(key);
}

std::string NodeProps::getAttributeForDevice(const std::string& path, const std::string& name,
                                             const std::string& deviceType) const {
  const std::lock_guard lock(mutex_);
  return attributeForDeviceLocked(path, name, deviceType);
}

bool NodeProps::hasAttribute(const std::string& path, const std::string& name) const {
  const std::string lowered = toLowerAscii(path);
  const std::lock_guard lock(mutex_);
  const NodeAttributes& attributes = itemLocked(lowered, true)->attributes();
  const auto it = attributes.lower_bound(name);
  return it != attributes.end() && it->first.compare(0, name.size(), name) == 0;
}

ValuePreprocessor* NodeProps::getPreprocessor(const std::string& path,
                                              const std::string& deviceType) const {
  const std::string lowered = toLowerAscii(path);
  const std::lock_guard lock(mutex_);
  const std::string name = attributeForDeviceLocked(lowered, "preprocessor", deviceType);
  if (name.empty()) return &DefaultValuePreprocessor::instance();
  const auto it = std::find_if(preprocessors_.begin(), preprocessors_.end(),
                               [&](const ValuePreprocessor* p) { return p->name() == name; });
  return it == preprocessors_.end() ? nullptr : *it;
}

void NodeProps::registerPreprocessor(ValuePreprocessor* preprocessor) {
  const std::lock_guard lock(mutex_);
  preprocessors_.push_back(preprocessor);
}

void NodeProps::forEachOption(const std::string& path, const std::string& deviceType,
                              const OptionCallback& callback, const std::string& prefix) const {
  // The answers are gathered under the lock and handed out after it, so that a callback may
  // call this object again.
  std::vector<OptionEntry> entries;
  {
    const std::lock_guard lock(mutex_);
    const std::string resolved = resolvePathLocked(path, prefix);
    const auto item = itemLocked(resolved, true);
    const OptionTable table = item->extras() ? item->extras()->optionTable() : OptionTable();
    const std::string family = deviceFamilyName(toDeviceFamily(deviceType));

    for (const auto& [value, texts] : table) {
      auto it = texts.find(deviceType);
      if (it == texts.end()) it = texts.find(family);
      if (it == texts.end()) it = texts.find("all");
      if (it == texts.end()) continue;

      OptionText text = parseOptionText(it->second);
      OptionEntry entry{std::to_string(value), {}, std::move(text.description)};
      for (std::string& keyword : text.keywords) {
        if (attributeForDeviceLocked(resolved, keyword, deviceType) == entry.valueText) {
          entry.keywords.push_back(std::move(keyword));
        }
      }
      entries.push_back(std::move(entry));
    }
  }
  for (const OptionEntry& entry : entries) {
    if (!callback(entry.valueText, entry.keywords, entry.description)) break;
  }
}

pt::ptree NodeProps::getOptionsPTree(const std::string& path, const std::string& deviceType) const {
  pt::ptree tree;
  forEachOption(
      path, deviceType,
      [&tree](const std::string& valueText, const std::vector<std::string>& keywords,
              const std::string& description) {
        tree.push_back({valueText, pt::ptree(composeOptionText(description, keywords))});
        return true;
      },
      "");
  return tree;
}

std::optional<int> NodeProps::resolveKeywordValue(const std::string& path,
                                                  const std::string& deviceType,
                                                  const std::string& keyword,
                                                  const std::string& prefix) const {
  std::optional<int> result;
  forEachOption(
      path, deviceType,
      [&](const std::string& valueText, const std::vector<std::string>& keywords,
          const std::string&) {
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) return true;
        try {
          result = boost::lexical_cast<int>(valueText);
        } catch (const boost::bad_lexical_cast&) {
          ORVANE_THROW(VQInternalException("Keyword value could not be cast to int."));
        }
        return false;
      },
      prefix);
  return result;
}

std::shared_ptr<const NodePropsItem> NodeProps::getItem(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return itemLocked(path, true);
}

}  // namespace orvane
