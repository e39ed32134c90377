// Node subscriptions of a module against the simulated data server, over real sockets.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "simserver_module_fixture.hpp"
#include "test_module.hpp"

namespace orvane::test {
namespace {

constexpr const char* kScenario = R"({
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "options": [], "profile": false,
    "nodes": {
      "/demods/0/sample": {"type": "demod", "rate": 100},
      "/demods/1/sample": {"type": "demod", "rate": 100}
    }
  }]
})";

class ModuleAgainstSimServer : public SimServerModuleTest<TestModule> {
 protected:
  ModuleAgainstSimServer() : SimServerModuleTest(kScenario) {
    observer_.setInt("/sim/requests/reset", 1);
    module_ = std::make_shared<TestModule>(carrier_, session_, directory_.path().string());
    module_->start();
  }

  const SubscriptionRecord* record(const std::string& path) const {
    const auto found = module_->subscriptions.find(path);
    return found == module_->subscriptions.end() ? nullptr : &found->second;
  }
};

const std::string kSample0 = "/dev8001/demods/0/sample";
const std::string kSample1 = "/dev8001/demods/1/sample";

TEST_F(ModuleAgainstSimServer, CallerAndModuleShareANodeUntilBothLetGo) {
  module_->execute();
  module_->subscribe(kSample0);
  ASSERT_NE(record(kSample0), nullptr);
  EXPECT_EQ(record(kSample0)->signals.at("").mode, subscriptionUser);
  EXPECT_EQ(record(kSample0)->device, "dev8001");
  EXPECT_EQ(module_->resetCount, 2);

  // A second subscribe of the same path changes no record and restarts nothing.
  module_->subscribe(kSample0);
  EXPECT_EQ(record(kSample0)->signals.at("").mode, subscriptionUser);
  EXPECT_EQ(module_->resetCount, 2);

  module_->subscribeOwn(kSample0);
  EXPECT_EQ(record(kSample0)->signals.at("").mode, subscriptionBoth);
  EXPECT_TRUE(record(kSample0)->internalUse);
  EXPECT_TRUE(record(kSample0)->userUse);
  EXPECT_EQ(count(kSample0, "subscribe"), 3);

  // The caller lets go: the module keeps it, and so does the server.
  module_->unsubscribe(kSample0);
  EXPECT_EQ(record(kSample0)->signals.at("").mode, subscriptionInternal);
  EXPECT_FALSE(record(kSample0)->userUse);
  EXPECT_EQ(count(kSample0, "unsubscribe"), 0);

  // The last user lets go: the node is unsubscribed on the server and its record goes.
  module_->unsubscribeOwn(kSample0);
  EXPECT_EQ(record(kSample0), nullptr);
  EXPECT_EQ(count(kSample0, "unsubscribe"), 1);
}

TEST_F(ModuleAgainstSimServer, WildcardsListEveryNodeAndStarRemovesEveryRecord) {
  module_->subscribe("/dev8001/demods/*/sample");
  EXPECT_NE(record(kSample0), nullptr);
  EXPECT_NE(record(kSample1), nullptr);
  EXPECT_EQ(count("/dev8001/demods/*/sample", "subscribe"), 1);
  module_->subscribeOwn(kSample1);
  EXPECT_EQ(record(kSample1)->signals.at("").mode, subscriptionBoth);

  module_->unsubscribe("*");
  EXPECT_TRUE(module_->subscriptions.empty());
  EXPECT_EQ(count("/*", "unsubscribe"), 1);
}

TEST_F(ModuleAgainstSimServer, ParameterPathsSendNothing) {
  module_->subscribe("save/filename");
  module_->unsubscribe("testModule/level");
  module_->subscribe("save/*");
  EXPECT_FALSE(module_->level->isSubscribed());
  EXPECT_TRUE(nlohmann::json::parse(observer_.getString("/sim/requests/counts")).empty());
}

}  // namespace
}  // namespace orvane::test
