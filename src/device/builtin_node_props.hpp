#pragma once

#include <string_view>

namespace orvane {

// The file in the working directory that replaces the built-in instrument-node document.
inline constexpr std::string_view kInstrumentNodePropsFile = "node_props.xml";
// The name of the module-parameter document in messages. Unlike the instrument document, it is
// never read from the working directory: only a file named by ORVANE_MODULE_NODE_PROPS
// replaces it (see modules/vocabulary/module_node_props.hpp).
inline constexpr std::string_view kModuleNodePropsFile = "module_node_props.xml";

// The built-in node-properties document of instrument and data-server nodes (/devN/..., /vq/...).
// Lives as long as the program.
std::string_view instrumentNodePropsDocument();

// The built-in node-properties document of the measurement modules' parameters.
// Lives as long as the program.
std::string_view moduleNodePropsDocument();

}  // namespace orvane
