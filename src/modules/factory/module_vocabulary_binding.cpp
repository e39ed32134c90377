#include "modules/factory/module_vocabulary_binding.hpp"

#include "modules/framework/module_param.hpp"
#include "modules/vocabulary/module_param_vocabulary.hpp"

namespace orvane {
namespace {

class VocabularyView final : public ModuleParamVocabularyView {
 public:
  explicit VocabularyView(ModuleParamVocabulary vocabulary) : vocabulary_(std::move(vocabulary)) {}

  std::vector<std::string> listNodes(const std::string& pathExpression, std::uint32_t flags) override {
    return vocabulary_.listNodes(pathExpression, flags);
  }
  std::string listNodesJSON(const std::string& pathExpression, std::uint32_t flags) override {
    return vocabulary_.listNodesJSON(pathExpression, flags);
  }
  std::optional<std::int64_t> resolveKeywordValue(const std::string& path, const std::string& keyword) override {
    const std::optional<int> value = vocabulary_.resolveKeywordValue(path, keyword);
    if (!value) return std::nullopt;
    return *value;
  }

 private:
  ModuleParamVocabulary vocabulary_;
};

}  // namespace

std::unique_ptr<ModuleParamVocabularyView> makeModuleParamVocabulary(const std::string& moduleName,
                                                                     const ModuleParamMap& params) {
  std::vector<ModuleParamInfo> entries;
  entries.reserve(params.size());
  for (const auto& [name, param] : params) entries.push_back({name, param->typeName(), param->isReadOnly()});
  return std::make_unique<VocabularyView>(ModuleParamVocabulary(moduleName, std::move(entries)));
}

void installModuleParamVocabulary() { setModuleParamVocabularyBuilder(makeModuleParamVocabulary); }

}  // namespace orvane
