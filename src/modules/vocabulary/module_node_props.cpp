#include "modules/vocabulary/module_node_props.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <fstream>

#include "device/builtin_node_props.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

// The generic context with the working-directory look-up replaced by the configured file.
class ModuleNodePropsContext final : public GenericNodePropsContext {
 public:
  explicit ModuleNodePropsContext(std::string overridePath)
      : GenericNodePropsContext(overridePath.empty() ? std::string(kModuleNodePropsFile) : overridePath,
                                moduleNodePropsDocument()),
        overridePath_(std::move(overridePath)) {}

  NodePropsSource load(boost::property_tree::ptree& tree) override {
    if (overridePath_.empty()) {
      loadBuiltin(tree);
      return NodePropsSource::Builtin;
    }
    if (!std::ifstream(overridePath_).is_open()) {
      ORVANE_LOG(warning) << "Can't open the module node properties file " << quotedPath(overridePath_)
                          << " named by " << kModuleNodePropsVariable
                          << ". Using the built-in node properties instead.";
      loadBuiltin(tree);
      return NodePropsSource::Builtin;
    }
    return GenericNodePropsContext::load(tree);
  }

 private:
  std::string overridePath_;
};

}  // namespace

std::shared_ptr<NodePropsContextBase> makeModuleNodePropsContext() {
  const char* value = std::getenv(kModuleNodePropsVariable);
  return std::make_shared<ModuleNodePropsContext>(value != nullptr ? value : "");
}

std::shared_ptr<const NodeProps> sharedModuleNodeProps() {
  static const std::shared_ptr<const NodeProps> props =
      std::make_shared<const NodeProps>(makeModuleNodePropsContext());
  return props;
}

const NodeProps& moduleNodeProps() { return *sharedModuleNodeProps(); }

}  // namespace orvane
