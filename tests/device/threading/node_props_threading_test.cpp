#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/builtin_node_props.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"

namespace orvane {
namespace {

// One NodeProps shared by several threads, as the session and module threads share theirs:
// look-ups of the same and of new paths, option queries and copies run at once.
TEST(NodePropsThreadingTest, OneInstanceServesManyThreads) {
  NodeProps props(std::make_shared<GenericNodePropsContext>("no_such_override_file.xml",
                                                            instrumentNodePropsDocument()));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string demod = "/dev" + std::to_string(t) + "/demods/" + std::to_string(i % 7);
        if (!props.existingNode(demod + "/rate")) ++wrong;
        if (props.getAttributeForDevice(demod + "/timeconstant", "unit", "KEX") != "s") ++wrong;
        if (props.resolveKeywordValue("/dev1/pids/0/demod/adcselect", "VRN", "auxin0", "") != 2) ++wrong;
        props.getAttribute("/dev1/unknown" + std::to_string(i), "desc");
        const NodeProps copy(props);
        if (!copy.existingNode("/dev1/demods/0/rate")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvane
