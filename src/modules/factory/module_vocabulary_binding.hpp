#pragma once

#include <memory>
#include <string>

#include "modules/framework/module_param_factory.hpp"
#include "modules/framework/module_param_vocabulary_source.hpp"

namespace orvane {

// The listing vocabulary of module `moduleName` over its parameters as they are now, answered
// from the process-wide module-parameter document.
std::unique_ptr<ModuleParamVocabularyView> makeModuleParamVocabulary(const std::string& moduleName,
                                                                     const ModuleParamMap& params);

// Makes makeModuleParamVocabulary the vocabulary of every module from now on. The factory
// calls it before it makes its first module; calling it again changes nothing.
void installModuleParamVocabulary();

}  // namespace orvane
