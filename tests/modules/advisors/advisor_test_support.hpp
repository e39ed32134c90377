#pragma once

// Helpers of the advisor module tests: waiting for a condition and reading advisor waves.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/testing/eventually.hpp"
#include "modules/framework/core_module.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "samples/module_waves.hpp"

namespace orvane::test {

// Waits up to `limit` for `condition`; false when it never held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return orvane::testing::eventually(condition, limit, std::chrono::milliseconds(10));
}

// The advisor wave a module publishes under `path`; an empty wave when there is none.
inline CoreAdvisorWave advisorWave(CoreModule& module, const std::string& path) {
  const CoreNodeTree tree = module.get(path);
  for (const auto& [name, node] : tree) {
    const auto* waves = dynamic_cast<const vqData<CoreAdvisorWave>*>(node.get());
    if (waves != nullptr && !waves->chunks().empty() && !waves->chunks().back()->data.empty())
      return waves->chunks().back()->data.back();
  }
  return {};
}

}  // namespace orvane::test
