#include "modules/framework/module_param_vocabulary_source.hpp"

#include <mutex>

#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

struct BuilderSlot {
  std::mutex mutex;
  ModuleParamVocabularyBuilder builder;
};

BuilderSlot& slot() {
  static BuilderSlot instance;
  return instance;
}

}  // namespace

void setModuleParamVocabularyBuilder(ModuleParamVocabularyBuilder builder) {
  std::lock_guard lock(slot().mutex);
  slot().builder = std::move(builder);
}

std::unique_ptr<ModuleParamVocabularyView> buildModuleParamVocabulary(const std::string& moduleName,
                                                                      const ModuleParamMap& params) {
  ModuleParamVocabularyBuilder builder;
  {
    std::lock_guard lock(slot().mutex);
    builder = slot().builder;
  }
  std::unique_ptr<ModuleParamVocabularyView> vocabulary = builder ? builder(moduleName, params) : nullptr;
  if (!vocabulary) ORVANE_THROW(VQAPIException("No module parameter vocabulary is available."));
  return vocabulary;
}

}  // namespace orvane
