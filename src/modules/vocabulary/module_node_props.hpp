#pragma once

#include <memory>
#include <string>

namespace orvane {

class NodeProps;
class NodePropsContextBase;

// The environment variable that names a file to read the module-parameter document from in
// place of the built-in one. Unset or empty: the built-in document is used; the working
// directory is never searched.
inline constexpr const char* kModuleNodePropsVariable = "ORVANE_MODULE_NODE_PROPS";

// The context of the module-parameter document: the built-in text, or the file that
// ORVANE_MODULE_NODE_PROPS names at the time of the call (logged at warning, because it
// changes every module's listings and keyword numbers). A named file that cannot be opened or
// read is reported at warning and the built-in text is used.
std::shared_ptr<NodePropsContextBase> makeModuleNodePropsContext();

// The process-wide module-parameter document, parsed on the first call (thread-safe) and kept
// until the program ends. Shared by every module.
const NodeProps& moduleNodeProps();

// The same document as a shared handle, for holders that keep it.
std::shared_ptr<const NodeProps> sharedModuleNodeProps();

}  // namespace orvane
