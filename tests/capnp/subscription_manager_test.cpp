#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capnp/subscription_manager.hpp"
#include "session_link_fixture.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CountingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader value) override { paths.emplace_back(value.getMetadata().getPath()); }
  std::vector<std::string> paths;
};

class SubscriptionManagerTest : public SessionLinkTest {
 protected:
  ~SubscriptionManagerTest() noexcept override = default;

  std::vector<std::string> subscribedAtKernel() const {
    std::vector<std::string> paths;
    for (const auto& [path, id] : kernel.subscriptions) paths.push_back(path);
    return paths;
  }

  CountingSink sink;
  std::unique_ptr<SubscriptionManager> manager = std::make_unique<SubscriptionManager>(*connection, sink);
};

TEST_F(SubscriptionManagerTest, EachNodeIsSubscribedOnce) {
  kernel.nodes["/dev1/b"] = {"/dev1/b"};
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b", "/dev1/c"};
  await(manager->subscribe(NodePath("/dev1/b"))).get();
  await(manager->subscribe(NodePath("/dev1/*"))).get();
  await(manager->subscribe(NodePath("/dev1/b"))).get();

  EXPECT_THAT(subscribedAtKernel(), ElementsAre("/dev1/b", "/dev1/a", "/dev1/c"));
  EXPECT_THAT(manager->subscribedPaths(), ElementsAre("/dev1/a", "/dev1/b", "/dev1/c"));
  ASSERT_EQ(kernel.listings.size(), 3u);
  EXPECT_EQ(kernel.listings[0].flags, 0x87u);
}

TEST_F(SubscriptionManagerTest, AnExpressionThatMatchesNothingIsNotFound) {
  expectFailure<ApiNotFoundException>(await(manager->subscribe(NodePath("/dev1/none"))), "Path '/dev1/none'.");
  EXPECT_THAT(manager->subscribedPaths(), IsEmpty());
}

TEST_F(SubscriptionManagerTest, AFailedNodeSubscriptionFailsTheCall) {
  kernel.nodes["/dev1/*"] = {"/dev1/a"};
  kernel.subscribeError = 0x8000;
  expectFailure<ApiServerException>(await(manager->subscribe(NodePath("/dev1/*"))), "no such node");
  EXPECT_THAT(manager->subscribedPaths(), IsEmpty());
}

TEST_F(SubscriptionManagerTest, UnsubscribeEndsTheSubscribedNodesAndTellsTheKernelOnce) {
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b", "/dev1/c"};
  kernel.nodes["/dev1/[ab]"] = {"/dev1/a", "/dev1/b"};
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  kernel.nodes["/dev1/b"] = {"/dev1/b"};
  await(manager->subscribe(NodePath("/dev1/a"))).get();
  await(manager->subscribe(NodePath("/dev1/b"))).get();

  EXPECT_THAT(await(manager->unsubscribe(NodePath("/dev1/*"))).get(), ElementsAre("/dev1/a", "/dev1/b"));
  EXPECT_EQ(kernel.listings.back().flags, 0xA7u);
  // Values streamed after the end no longer reach the sink, whatever the kernel answers.
  EXPECT_TRUE(refusalOfStreamedValues(0) != nullptr);
  EXPECT_THAT(sink.paths, IsEmpty());
  flush();
  EXPECT_THAT(kernel.unsubscribed, ElementsAre(ElementsAre("/dev1/a", "/dev1/b")));

  // Nothing subscribed is left: nothing is sent.
  EXPECT_THAT(await(manager->unsubscribe(NodePath("/dev1/*"))).get(), IsEmpty());
  EXPECT_THAT(await(manager->unsubscribe(NodePath("/never"))).get(), IsEmpty());
  flush();
  EXPECT_EQ(kernel.unsubscribed.size(), 1u);
}

TEST_F(SubscriptionManagerTest, PathsThatDifferInCaseAreDifferentSubscriptions) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  kernel.nodes["/dev1/alias"] = {"/DEV1/A"};
  await(manager->subscribe(NodePath("/dev1/a"))).get();
  await(manager->subscribe(NodePath("/dev1/alias"))).get();
  EXPECT_EQ(manager->subscribedPaths().size(), 2u);
}

}  // namespace
}  // namespace orvane
