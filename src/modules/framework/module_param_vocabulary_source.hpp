#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/module_param_factory.hpp"

namespace orvane {

// What the module base asks of a module's parameter vocabulary: the listing of its parameters
// with their descriptions and the values of option keywords. The vocabulary library provides
// the implementation and installs its builder with `setModuleParamVocabularyBuilder`.
class ModuleParamVocabularyView {
 public:
  virtual ~ModuleParamVocabularyView() = default;
  // The parameter paths matching `pathExpression`.
  virtual std::vector<std::string> listNodes(const std::string& pathExpression, std::uint32_t flags) = 0;
  // The matching parameters with their properties as JSON text.
  virtual std::string listNodesJSON(const std::string& pathExpression, std::uint32_t flags) = 0;
  // The value of option `keyword` of the parameter `path` (as the caller wrote it); empty when
  // the parameter has no such option.
  virtual std::optional<std::int64_t> resolveKeywordValue(const std::string& path, const std::string& keyword) = 0;
};

// Builds the vocabulary of the module `moduleName` from its parameters (key, type name and
// read-only flag of each, in key order). Called once per module, on first use.
using ModuleParamVocabularyBuilder =
    std::function<std::unique_ptr<ModuleParamVocabularyView>(const std::string& moduleName, const ModuleParamMap& params)>;

// Installs the builder every module uses from then on (an empty one removes it). Meant to be
// called once at start-up, before modules list or resolve keywords.
void setModuleParamVocabularyBuilder(ModuleParamVocabularyBuilder builder);

// The vocabulary of a module built by the installed builder; throws VQAPIException "No module
// parameter vocabulary is available." when none is installed.
std::unique_ptr<ModuleParamVocabularyView> buildModuleParamVocabulary(const std::string& moduleName,
                                                                      const ModuleParamMap& params);

}  // namespace orvane
