#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Listings of a module's parameters and the keyword look-up of their options, answered from
// the module-parameter document (descriptions, units, options) and a snapshot of the module's
// parameter map (names, types, access).
namespace orvane {

class NodeProps;

// What the listing needs to know of one parameter of a module.
struct ModuleParamInfo {
  std::string name;      // the parameter map's key: "/" + the declared name, e.g. "/grid/cols"
  std::string typeName;  // e.g. "Double", "Integer (64 bit)", "String"
  bool readOnly = false;
};

// Flag bit of listNodes: also list the parameters below the given path.
inline constexpr std::uint32_t kListRecursive = 1;

// The listing vocabulary of one module: its name, the parameters it had when the vocabulary
// was made, and the shared module-parameter document.
//
// A caller must know: the parameter list is a snapshot; parameters added to the module later
// are not listed. The vocabulary holds no lock and never changes after construction, so any
// thread may use it; the document has its own lock.
class ModuleParamVocabulary {
 public:
  // `entries` in any order (they are kept sorted by name, byte-wise). `vocabulary`: the
  // document to answer from; null means the process-wide module document.
  ModuleParamVocabulary(std::string moduleName, std::vector<ModuleParamInfo> entries,
                        std::shared_ptr<const NodeProps> vocabulary = nullptr);

  const std::string& moduleName() const noexcept { return moduleName_; }
  const std::vector<ModuleParamInfo>& entries() const noexcept { return entries_; }

  // The parameter paths that `pathExpression` names. An exact parameter path (with or without
  // the module name in front, any letter case) gives a list of just that text as passed. A
  // pattern ('*' stands for one level) lists the matching parameters in name order, each with
  // the module name in front when the pattern had it. With kListRecursive, a path also lists
  // everything below it, and a trailing '*' everything below its level. A pattern with other
  // characters than letters, digits, '/', '_' and '*' gives an empty list and a warning.
  std::vector<std::string> listNodes(const std::string& pathExpression, std::uint32_t flags) const;

  // The parameters that listNodes names (always recursively) as an indented JSON object: one
  // member per path with "Node", "Description", "Properties", "Unit", "Type" and, for a
  // parameter with options, "Options". Every value is a string and "/" is written "\/";
  // nothing listed gives "{\n}\n".
  std::string listNodesJSON(const std::string& pathExpression, std::uint32_t flags) const;

  // The option number that `keyword` names for the parameter `path` (as the caller wrote it),
  // looked up as the path, under the module's name, then under the common parameters; nothing
  // when no option of that rule has the keyword.
  std::optional<int> resolveKeywordValue(const std::string& path, const std::string& keyword) const;

  // The parameter-map form of `path`: the first "<module name>/" removed, lower-cased,
  // with a leading "/".
  std::string normalizePath(const std::string& path) const;

 private:
  const ModuleParamInfo* findEntry(const std::string& name) const;
  std::vector<std::string> listMatching(const std::string& pattern, const std::string& prefix,
                                        std::uint32_t flags) const;

  std::string moduleName_;
  std::vector<ModuleParamInfo> entries_;
  std::shared_ptr<const NodeProps> vocabulary_;
};

}  // namespace orvane
