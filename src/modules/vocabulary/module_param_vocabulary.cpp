#include "modules/vocabulary/module_param_vocabulary.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <sstream>

#include "device/node_path_utils.hpp"
#include "device/node_props.hpp"
#include "device/wildcard_regex.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/vocabulary/module_node_props.hpp"

namespace orvane {

namespace pt = boost::property_tree;

ModuleParamVocabulary::ModuleParamVocabulary(std::string moduleName,
                                             std::vector<ModuleParamInfo> entries,
                                             std::shared_ptr<const NodeProps> vocabulary)
    : moduleName_(std::move(moduleName)),
      entries_(std::move(entries)),
      vocabulary_(vocabulary ? std::move(vocabulary) : sharedModuleNodeProps()) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const ModuleParamInfo& a, const ModuleParamInfo& b) { return a.name < b.name; });
}

std::string ModuleParamVocabulary::normalizePath(const std::string& path) const {
  std::string result = path;
  const std::string rooted = moduleName_ + "/";
  if (const auto at = result.find(rooted); at != std::string::npos) result.erase(at, rooted.size());
  result = toLowerAscii(result);
  if (result.empty() || result.front() != '/') result.insert(result.begin(), '/');
  return result;
}

const ModuleParamInfo* ModuleParamVocabulary::findEntry(const std::string& name) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), name,
      [](const ModuleParamInfo& entry, const std::string& key) { return entry.name < key; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

std::vector<std::string> ModuleParamVocabulary::listNodes(const std::string& pathExpression,
                                                          std::uint32_t flags) const {
  std::string normalized = normalizePath(pathExpression);
  std::string prefix;
  const bool bareModule = pathExpression == moduleName_;
  if (bareModule || pathExpression.starts_with(moduleName_ + "/")) prefix = moduleName_;
  if (bareModule) normalized.clear();

  if (containsWildcard(normalized)) return listMatching(normalized, prefix, flags);
  if (findEntry(normalized) != nullptr) return {pathExpression};
  if ((flags & kListRecursive) != 0) return listMatching(normalized + "/*", prefix, flags);
  return {};
}

std::vector<std::string> ModuleParamVocabulary::listMatching(const std::string& pattern,
                                                             const std::string& prefix,
                                                             std::uint32_t flags) const {
  if (!isValidPathExpression(pattern)) {
    ORVANE_LOG(warning) << "Invalid path expression in listNodes(). Returning empty node list.";
    return {};
  }
  const boost::regex expression = makeWildcardRegex(pattern, (flags & kListRecursive) != 0);
  std::vector<std::string> result;
  for (const ModuleParamInfo& entry : entries_) {
    if (matchesPathRegex(entry.name, expression)) result.push_back(prefix + entry.name);
  }
  return result;
}

std::string ModuleParamVocabulary::listNodesJSON(const std::string& pathExpression,
                                                 std::uint32_t flags) const {
  pt::ptree listing;
  for (const std::string& listed : listNodes(pathExpression, flags | 7U)) {
    const std::string name = normalizePath(listed);
    const ModuleParamInfo* entry = findEntry(name);
    if (entry == nullptr) continue;
    const std::string rule = vocabulary_->resolvePath(name, moduleName_);

    pt::ptree item;
    item.push_back({"Node", pt::ptree(listed)});
    item.push_back({"Description", pt::ptree(vocabulary_->getAttribute(rule, "desc"))});
    item.push_back({"Properties", pt::ptree(entry->readOnly ? "Read" : "Read, Write")});
    std::string unit = vocabulary_->getAttribute(rule, "unit");
    if (unit.empty()) unit = vocabulary_->getAttribute(rule, "unitattr") == "input" ? "Dependent" : "None";
    item.push_back({"Unit", pt::ptree(unit)});
    pt::ptree options = vocabulary_->getOptionsPTree(rule, "");
    item.push_back({"Type", pt::ptree(options.empty() ? entry->typeName : "Integer (enumerated)")});
    if (!options.empty()) item.push_back({"Options", std::move(options)});
    // Keys go in as they are: a parameter path is one key, never a ptree path.
    listing.push_back({listed, std::move(item)});
  }
  std::ostringstream out;
  pt::write_json(out, listing, true);
  return out.str();
}

std::optional<int> ModuleParamVocabulary::resolveKeywordValue(const std::string& path,
                                                              const std::string& keyword) const {
  const std::string rooted = path.starts_with('/') ? path : "/" + path;
  return vocabulary_->resolveKeywordValue(rooted, "", keyword, moduleName_);
}

}  // namespace orvane
