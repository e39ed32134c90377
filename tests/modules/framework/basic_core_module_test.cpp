#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/vector_element_type.hpp"
#include "module_fixture.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using orvane::testing::ScopedEnvironment;
using orvane::testing::thrownMessage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Lifecycle

TEST_F(ModuleTest, ExecuteAndFinishMoveTheFinishedFlagOnTheWorker) {
  auto module = startModule();
  EXPECT_TRUE(module->finished());
  module->execute();
  EXPECT_FALSE(module->finished());
  EXPECT_EQ(module->resetCount, 1);
  module->finish();
  EXPECT_TRUE(module->finished());
  EXPECT_EQ(module->finishCount, 1);
  module->finish();
  EXPECT_EQ(module->finishCount, 1);
  EXPECT_TRUE(module->resetOnWorker);
}

TEST_F(ModuleTest, AParameterChangeRestartsOnlyARunningMeasurement) {
  auto module = startModule();
  module->set("gain", 2.0);
  module->getDouble("gain");
  EXPECT_EQ(module->resetCount, 0);
  module->execute();
  module->set("testModule/gain", 3.0);
  EXPECT_EQ(module->getDouble("gain"), 3.0);
  EXPECT_EQ(module->resetCount, 2);
  EXPECT_TRUE(module->resetOnWorker);
}

TEST_F(ModuleTest, AStopAppliesTheQueuedSetsFirst) {
  auto module = startModule();
  module->holdWorker();
  module->set("count", std::int64_t{7});
  // The worker is let go once the stop has begun, which then waits for the queued set.
  std::thread releaser([&] {
    EXPECT_TRUE(eventually([&] { return module->stopRequests > 0; }, std::chrono::seconds(30)));
    module->releaseWorker();
  });
  module->requestStop();
  releaser.join();
  module->stop();
  EXPECT_EQ(module->getInt("count"), 7);
}

// A stop requested while the worker serves a finish, before it takes its queued sets: the long
// action the worker may begin next must still see a request pending, or it runs to its end.
TEST_F(ModuleTest, AStopRequestedWhileTheWorkerServesRequestsStaysPendingForItsNextAction) {
  auto module = startModule();
  module->execute();
  module->finishWaitsForStop = true;
  std::thread finisher([&] { module->finish(); });
  EXPECT_TRUE(eventually([&] { return module->finishWaiting.load(); }, std::chrono::seconds(5)));
  module->requestStop();
  finisher.join();
  module->stop();
  EXPECT_EQ(module->pendingSeenAfterStop, 1);
}

TEST_F(ModuleTest, BaseDirectoryDefaultsToTheUserDataFolder) {
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", directory.path().string());
  TestModule given(carrier, *session, "/given/dir");
  EXPECT_EQ(given.baseDirectory, "/given/dir");
  TestModule defaulted(carrier, *session, "");
  EXPECT_EQ(defaulted.baseDirectory,
            makeProductPath(VqFolder::vqFolder(VqFolder::userData), "WebServer").string());
  EXPECT_TRUE(defaulted.baseDirectory.starts_with(directory.path().string()));

  const auto file = directory.path() / "file";
  std::ofstream(file) << "x";
  ScopedEnvironment belowFile("XDG_DOCUMENTS_DIR", (file / "docs").string());
  EXPECT_EQ(thrownMessage<VQException>([&] { TestModule failing(carrier, *session, ""); }),
            "Could not identify/create the user data directory or directory is not accessible.");
}

// A step that outlasts the join's time-out (a command waiting on a slow server) has ended when
// the stop returns: the owner releases the session the worker works through right after it.
TEST_F(ModuleTest, AStopReturnsOnlyOnceAStepLongerThanTheJoinTimeOutHasEnded) {
  auto module = startModule();
  module->holdThroughStop = true;
  module->holdWorker();
  LogCapture log;
  std::atomic<bool> returned{false};
  std::atomic<bool> heldAtReturn{false};
  std::exception_ptr failure;
  std::thread stopper([&] {
    try {
      module->stop();
    } catch (...) {
      failure = std::current_exception();
    }
    heldAtReturn = module->isHolding();
    returned = true;
  });
  const std::string busy = "The testModule module is still busy after its stop was requested; waiting for it to end.";
  // The join gives up after its time-out, however fast the machine.
  EXPECT_TRUE(eventually([&] { return returned || log.contains(Severity::warning, busy); }, std::chrono::minutes(5)));
  EXPECT_FALSE(returned) << "the stop returned while the worker was still in its step";
  module->releaseWorker();
  stopper.join();
  EXPECT_FALSE(failure);
  EXPECT_FALSE(heldAtReturn);
}

// ---- Ownership

// A module as its owners hold it, through the owners' pointer; `module` is the module itself.
struct Owned {
  std::shared_ptr<CoreModule> owner;
  TestModule& module;
  std::weak_ptr<threading::Runnable> itself;
};

Owned makeOwned(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory) {
  auto made = std::make_shared<TestModule>(carrier, session, directory);
  TestModule& module = *made;
  std::weak_ptr<threading::Runnable> itself = made;
  return {shareModule(std::move(made)), module, std::move(itself)};
}

// The worker holds the module while it runs a step; the owners' release stops it all the same,
// waits for the step, and destroys the module on the releasing thread.
TEST_F(ModuleTest, TheLastOwnersReleaseEndsTheStepTheWorkerIsInAndDestroysTheModuleOnItsThread) {
  Owned owned = makeOwned(carrier, *session, directory.path().string());
  owned.module.start();
  owned.module.holdWorker();
  std::thread::id destroyedOn;
  owned.module.whenDestroyed = [&] { destroyedOn = std::this_thread::get_id(); };
  owned.owner.reset();
  EXPECT_TRUE(owned.itself.expired());
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

// A worker never waits for itself: released there, the module is stopped and its worker destroys
// it once its loop has ended.
TEST_F(ModuleTest, ReleasedOnItsOwnWorkerTheModuleIsDestroyedThereOnceItsLoopHasEnded) {
  Owned owned = makeOwned(carrier, *session, directory.path().string());
  owned.module.start();
  std::promise<std::thread::id> releasedOn;
  std::promise<std::thread::id> destroyedOn;
  // The test thread hands its last reference to the worker and must not touch the module after
  // the hand-over has returned: the worker waits for that before it lets go.
  std::promise<void> handedOver;
  owned.module.whenDestroyed = [&] { destroyedOn.set_value(std::this_thread::get_id()); };
  owned.module.runOnWorker([&, owner = std::move(owned.owner), handed = handedOver.get_future().share()]() mutable {
    handed.wait();
    releasedOn.set_value(std::this_thread::get_id());
    owner.reset();
  });
  handedOver.set_value();
  std::future<std::thread::id> destroyed = destroyedOn.get_future();
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(destroyed.get(), releasedOn.get_future().get());
  EXPECT_TRUE(owned.itself.expired());
}

// Nothing waits for a worker that never ran: a set queued before the start is not waited for.
TEST_F(ModuleTest, AModuleReleasedBeforeItStartedIsLetGoWithoutAStop) {
  Owned owned = makeOwned(carrier, *session, directory.path().string());
  owned.owner->set("level", 2.0);
  LogCapture log;
  owned.owner.reset();
  EXPECT_TRUE(owned.itself.expired());
  EXPECT_EQ(log.count(Severity::warning, "testModule"), 0U);
}

// ---- Locked operations

TEST_F(ModuleTest, ABlockedWorkerTimesExecuteOutAndServesItLater) {
  auto module = startModule();
  module->holdWorker();
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->execute(); }), "Timeout during execute in testModule module.");
  module->releaseWorker();
  eventually([&] { return !module->finished(); }, std::chrono::seconds(5));
  EXPECT_FALSE(module->finished());
}

TEST_F(ModuleTest, ABlockedWorkerTimesAGetAfterASetOut) {
  auto module = startModule();
  module->holdWorker();
  module->set("level", 2.0);
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->get("level"); }), "Timeout during set in testModule module.");
  module->releaseWorker();
  EXPECT_EQ(module->getDouble("level"), 2.0);
}

TEST_F(ModuleTest, ASetDoesNotWaitForAWorkerThatHoldsTheMeasurementLock) {
  auto module = startModule();
  module->holdUnderModuleMutex = true;
  module->holdWorker();
  auto set = std::async(std::launch::async, [&] { module->set("level", 2.0); });
  // Only a set that waits for the held step would still be running by then.
  const bool returned = set.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  module->releaseWorker();
  set.get();
  EXPECT_TRUE(returned) << "the set waited for the worker's step";
  EXPECT_EQ(module->getDouble("level"), 2.0);
}

TEST_F(ModuleTest, AStoppedModuleRefusesRequestsButAnswersGets) {
  auto module = startModule();
  module->set("level", 4.0);
  module->stop();
  const std::string stopped = "The testModule module thread has stopped.";
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"execute", [&] { module->execute(); }},
      {"finish", [&] { module->finish(); }},
      {"subscribe", [&] { module->subscribe("/dev8001/demods/0/sample"); }},
      {"unsubscribe", [&] { module->unsubscribe("/dev8001/demods/0/sample"); }},
      {"read", [&] { module->read(""); }},
  };
  for (const auto& c : calls) EXPECT_EQ(thrownMessage<VQAPIException>(c.call), stopped) << c.name;
  EXPECT_EQ(module->getDouble("level"), 4.0);
}

TEST_F(ModuleTest, ACallerWaitingWhenTheWorkerStopsIsWarnedAndReturns) {
  auto module = startModule();
  module->holdWorker();
  LogCapture log;
  // The stop comes while the caller waits for its execute to be served.
  std::thread stopper([&] {
    EXPECT_TRUE(eventually([&] { return module->executeWaiting(); }, std::chrono::seconds(30)));
    module->requestStop();
  });
  module->execute();
  stopper.join();
  EXPECT_TRUE(log.contains(Severity::warning, "Thread exited during locked execute of testModule module."));
}

TEST_F(ModuleTest, TheExceptionThatEndedTheLoopReachesLaterCallers) {
  auto module = startModule();
  module->failNextStep = true;
  module->wakeWorker();
  eventually([&] { return module->isStopped(); }, std::chrono::seconds(5));
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->execute(); }), "worker failed");
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->subscribe("/dev8001/demods/0/sample"); }), "worker failed");
  // The carrier hears of the failure just after the module reads as stopped.
  EXPECT_TRUE(eventually([&] { return carrier.pop() != nullptr; }, std::chrono::seconds(5)));
}

TEST_F(ModuleTest, TheExceptionThatEndedTheLoopIsGivenAsSoonAsTheModuleReadsAsStopped) {
  auto module = startModule();
  module->stopOfFailedWorkerHeld = true;
  module->failNextStep = true;
  module->wakeWorker();
  ASSERT_TRUE(eventually([&] { return module->stopOfFailedWorkerWaiting.load(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(module->isStopped());
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->execute(); }), "worker failed");
  module->stopOfFailedWorkerHeld = false;
  EXPECT_TRUE(eventually([&] { return carrier.pop() != nullptr; }, std::chrono::seconds(5)));
}

// ---- Sets

TEST_F(ModuleTest, SetsAreCheckedOnTheCallersThread) {
  auto module = startModule();
  const struct {
    std::function<void()> set;
    const char* message;
  } cases[] = {
      {[&] { module->set("nothing", 1.0); }, "Path nothing not found."},
      {[&] { module->set("TestModule/level", 1.0); }, "Path TestModule/level not found."},
      {[&] { module->set("status", std::int64_t{1}); }, "Path status is read-only."},
      {[&] { module->set("level", std::string("x")); }, "Path level is not a string parameter."},
      {[&] { module->set("count", kNaN); }, "The module parameter /count does not accept NaN."},
      {[&] { module->set("level", kNaN); }, "The module parameter /level does not accept NaN."},
      {[&] { module->set("gain", kNaN); }, "The module parameter /gain does not accept NaN."},
  };
  for (const auto& c : cases) EXPECT_EQ(thrownMessage<VQAPIException>(c.set), c.message);
  // Nothing was queued, and the module serves on; a parameter declared to take NaN takes it.
  module->set("offset", kNaN);
  EXPECT_TRUE(std::isnan(module->getDouble("offset")));
  EXPECT_EQ(module->getDouble("level"), 1.0);
  EXPECT_EQ(module->getDouble("gain"), 0.5);
}

TEST_F(ModuleTest, OutOfRangeNumbersSaturateAndClampWithTheWarning) {
  auto module = startModule();
  LogCapture log;
  const struct {
    const char* path;
    double value;
    std::int64_t held;
  } cases[] = {{"order", kInf, 8}, {"order", -kInf, 1}, {"order", 1e300, 8}, {"count", 1e300, 9223372036854775807},
               {"samples", -kInf, 0}, {"narrow", 1e300, 2147483647}};
  for (const auto& c : cases) {
    module->set(c.path, c.value);
    EXPECT_EQ(module->getInt(c.path), c.held) << c.path << " " << c.value;
  }
  module->set("level", 11.0);
  EXPECT_EQ(module->getDouble("level"), 10.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /order clamped from 9223372036854775807 to 8"));
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /level clamped from 11 to 10"));
}

TEST_F(ModuleTest, ARejectedQueuedValueIsReportedOnceByTheNextCall) {
  auto module = startModule();
  module->set("label", std::int64_t{5});
  EXPECT_EQ(thrownMessage<VQTypeMismatchException>([&] { module->getString("label"); }),
            "Cannot set a Integer to a String module parameter for the node /label.");
  EXPECT_EQ(module->getString("label"), "first");
  module->set("coefficients", std::complex<double>(1, 1));
  EXPECT_EQ(thrownMessage<VQTypeMismatchException>([&] { module->execute(); }),
            "Cannot set a Complex to a VQVectorData module parameter for the node /coefficients.");
  EXPECT_TRUE(module->finished());
  module->execute();
  EXPECT_FALSE(module->finished());
}

TEST_F(ModuleTest, AValueTheModuleRefusesIsReportedAndThePreviousOneStaysInForce) {
  auto module = startModule();
  module->set("label", std::string("second"));
  module->set("label", std::string("refused"));
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->getString("label"); }),
            "The label 'refused' cannot be used.");
  EXPECT_EQ(module->getString("label"), "second");
  EXPECT_EQ(module->labelMember, "second");
  module->set("label", std::string("third"));
  EXPECT_EQ(module->getString("label"), "third");
  EXPECT_EQ(module->labelCallbacks, 3);
}

// A value the module refuses but keeps in force: the caller hears of the refusal, and a reader of
// the module's parameters reads the value, as it reads every change.
TEST_F(ModuleTest, AValueTheModuleKeepsWhileRefusingItIsReportedAndRead) {
  auto module = startModule();
  CoreNodeTree tree;
  module->read(tree);  // every parameter, once
  module->keepRefusedEnable = true;
  module->set("enable", std::int64_t{1});
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->read(tree); }), "The enable is wrong, but kept.");
  tree.clear();
  module->read(tree);
  ASSERT_EQ(tree.count("/enable"), 1u);
  EXPECT_EQ(tree.at("/enable")->lastValueAsDouble(), 1.0);
  EXPECT_EQ(module->getInt("enable"), 1);
  EXPECT_TRUE(module->enableMember);
}

TEST_F(ModuleTest, VectorSetsConvertTheElementsAndRefuseComplexOnes) {
  auto module = startModule();
  CoreVectorData vector;
  vector.elementType = VQ_VECTOR_ELEMENT_TYPE_UINT16;
  vector.data->resize(4);
  const std::uint16_t values[] = {3, 4};
  std::memcpy(vector.data->data(), values, 4);
  module->set("coefficients", vector);
  const CoreVectorData got = module->getVector("coefficients");
  EXPECT_EQ(got.toDoubleVector<double>(), (std::vector<double>{3.0, 4.0}));
  EXPECT_EQ(module->coefficientCallbacks, 1);
  module->set("coefficients", vector);
  module->get("coefficients");
  EXPECT_EQ(module->coefficientCallbacks, 1);

  vector.elementType = VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT;
  module->set("coefficients", vector);
  EXPECT_EQ(thrownMessage<VQTypeMismatchException>([&] { module->get("coefficients"); }),
            "Cannot set a Vector to a VQVectorData module parameter for the node /coefficients.");
  EXPECT_EQ(module->coefficients->copy(), (std::vector<double>{3.0, 4.0}));
}

class KeywordVocabulary final : public ModuleParamVocabularyView {
 public:
  std::vector<std::string> listNodes(const std::string& expression, std::uint32_t) override { return {expression}; }
  std::string listNodesJSON(const std::string&, std::uint32_t) override { return "{}"; }
  std::optional<std::int64_t> resolveKeywordValue(const std::string&, const std::string& keyword) override {
    if (keyword == "fast") return 3;
    return std::nullopt;
  }
};

TEST_F(ModuleTest, KeywordsOfIntegerParametersResolveThroughTheVocabulary) {
  auto module = startModule();
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->set("order", std::string("fast")); }),
            "No module parameter vocabulary is available.");
  setModuleParamVocabularyBuilder(
      [](const std::string&, const ModuleParamMap&) { return std::make_unique<KeywordVocabulary>(); });
  module->set("order", std::string("fast"));
  EXPECT_EQ(module->getInt("order"), 3);
  EXPECT_EQ(thrownMessage<ApiInvalidKeywordException>([&] { module->set("order", std::string("slow")); }),
            ApiInvalidKeywordException("slow").what());
  EXPECT_EQ(module->listNodes("/level", 0), std::vector<std::string>{"/level"});
  setModuleParamVocabularyBuilder({});
}

TEST_F(ModuleTest, DeprecatedParametersWarnOnEverySet) {
  auto module = startModule();
  LogCapture log;
  module->set("old", 1.0);
  module->set("old", 1.0);
  module->get("old");
  EXPECT_EQ(log.count(Severity::warning, "Module parameter /old is deprecated."), 2u);
}

// ---- Reading

TEST_F(ModuleTest, GetsAndTypedGetters) {
  auto module = startModule();
  module->set("level", 2.9);
  module->set("count", std::int64_t{-3});
  EXPECT_TRUE(module->get("nothing").empty());
  EXPECT_EQ(thrownMessage<ApiNotFoundException>([&] { module->getInt("nothing"); }),
            ApiNotFoundException("nothing").what());
  EXPECT_EQ(module->getInt("level"), 2);
  EXPECT_EQ(module->getDouble("count"), -3.0);
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->getString("count"); }),
            "Illegal data type during processsing of get command.");
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module->getComplex("level"); }),
            "Illegal data type during processsing of get command.");
  const CoreNodeTree save = module->get("testModule/save/*");
  EXPECT_EQ(save.size(), 1u);
  EXPECT_EQ(save.count("/save/filename"), 1u);
  EXPECT_EQ(module->get("*").size(), module->get("/*").size());
  EXPECT_EQ(thrownMessage<ApiNotFoundException>([&] { module->getInt("save/*"); }),
            ApiNotFoundException("save/*").what());
  module->set("level", 3.5);
  module->set("level", 4.5);
  module->set("save/filename", std::string("run"));
  EXPECT_EQ(module->getDouble("level"), 4.5);
  EXPECT_EQ(module->getString("save/filename"), "run");
}

TEST_F(ModuleTest, ReadAndSelectNextNodeVisitEveryEntryOnceInPathOrder) {
  auto module = startModule();
  module->results["/z/result"] = std::make_shared<vqData<CoreDouble>>(true, CoreDouble(5, 1.0));
  std::string path;
  std::uint32_t type = 0;
  std::uint64_t chunks = 0;
  EXPECT_THROW(module->selectNextNode(path, type, chunks), ApiNotFoundException);
  EXPECT_THROW(module->currentNode(), ApiNotFoundException);
  module->read("");
  EXPECT_THROW(module->currentNode(), ApiNotFoundException);
  std::vector<std::pair<std::string, std::uint32_t>> visited;
  for (;;) {
    try {
      module->selectNextNode(path, type, chunks);
    } catch (const ApiNotFoundException&) {
      break;
    }
    visited.emplace_back(path, type);
    EXPECT_EQ(module->currentNode().first, path);
    EXPECT_EQ(chunks, 1u);
  }
  EXPECT_THROW(module->currentNode(), ApiNotFoundException);
  // Every parameter once (all new), then the result, in path order, each with its type.
  ASSERT_EQ(visited.size(), 16u);
  EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
  const std::map<std::string, std::uint32_t> types(visited.begin(), visited.end());
  EXPECT_EQ(types.at("/level"), 1u);
  EXPECT_EQ(types.at("/count"), 2u);
  EXPECT_EQ(types.at("/label"), 7u);
  EXPECT_EQ(types.at("/wave"), 66u);
  EXPECT_EQ(types.at("/coefficients"), 67u);
  EXPECT_EQ(types.at("/z/result"), 32u);

  // Nothing changed since: the next read adds only the results.
  module->results.clear();
  CoreNodeTree tree;
  module->read(tree);
  EXPECT_TRUE(tree.empty());
  module->set("level", 6.0);
  module->read(tree);
  EXPECT_EQ(tree.size(), 1u);
  module->read("level");
  module->selectNextNode(path, type, chunks);
  EXPECT_EQ(path, "/level");
}

TEST_F(ModuleTest, HasNewDataOnNewerTimestampsOrChangedSubscribedParameters) {
  auto module = startModule();
  std::uint64_t lastSeen = 0;
  EXPECT_TRUE(module->hasNewData(lastSeen));  // the base answers true
  EXPECT_TRUE(module->newData(lastSeen, 10));
  EXPECT_EQ(lastSeen, 10u);
  CoreNodeTree tree;
  module->read(tree);
  EXPECT_FALSE(module->newData(lastSeen, 10));
  module->set("level", 7.0);
  module->get("level");
  EXPECT_TRUE(module->newData(lastSeen, 10));
  module->unsubscribe("level");
  EXPECT_FALSE(module->newData(lastSeen, 10));
}

// ---- Parameter and node subscriptions over the fake connection

TEST_F(ModuleTest, ParameterPathsOnlyFlipTheSubscribedFlag) {
  auto module = startModule();
  module->unsubscribe("testModule/save/*");
  EXPECT_FALSE(module->fileName->isSubscribed());
  EXPECT_TRUE(module->level->isSubscribed());
  module->unsubscribe("level");
  module->unsubscribe("nothing");
  EXPECT_FALSE(module->level->isSubscribed());
  module->subscribe("save/filename");
  EXPECT_TRUE(module->fileName->isSubscribed());
  EXPECT_TRUE(callsStartingWith("subscribe").empty());
  EXPECT_TRUE(callsStartingWith("unsubscribe").empty());
}

TEST_F(ModuleTest, NodeSubscriptionsKeepRecordsPerNodeAndSignal) {
  auto module = startModule();
  module->execute();
  module->subscribe("/dev8001/demods/0/sample.x");
  EXPECT_EQ(callsStartingWith("subscribe"), std::vector<std::string>{"subscribe /dev8001/demods/0/sample"});
  EXPECT_EQ(callsStartingWith("listNodes"), std::vector<std::string>{"listNodes /dev8001/demods/0/sample 34"});
  ASSERT_EQ(module->subscriptions.size(), 1u);
  const SubscriptionRecord& record = module->subscriptions.at("/dev8001/demods/0/sample");
  EXPECT_EQ(record.device, "dev8001");
  EXPECT_EQ(record.signals.at("x").mode, subscriptionUser);
  EXPECT_TRUE(record.userUse);
  EXPECT_EQ(module->resetCount, 2);
  module->subscribe("/DEV8001/demods/0/sample.x");
  EXPECT_EQ(module->resetCount, 2);

  module->unsubscribe("/dev8001/demods/0/sample.x");
  EXPECT_EQ(callsStartingWith("unsubscribe"), std::vector<std::string>{"unsubscribe /dev8001/demods/0/sample"});
  EXPECT_TRUE(module->subscriptions.empty());
  EXPECT_EQ(module->resetCount, 3);
}

TEST_F(ModuleTest, RejectedNodesKeepAnEmptyRecordAndALoggedWarning) {
  auto module = startModule();
  module->rejectSubscriptions = true;
  LogCapture log;
  module->subscribe("/dev8001/demods/0/sample");
  EXPECT_TRUE(log.contains(Severity::warning, "Subscription to /dev8001/demods/0/sample rejected by the module."));
  ASSERT_EQ(module->subscriptions.count("/dev8001/demods/0/sample"), 1u);
  EXPECT_TRUE(module->subscriptions.at("/dev8001/demods/0/sample").signals.empty());
  module->unsubscribe("/dev8001/demods/0/sample");
  EXPECT_EQ(callsStartingWith("unsubscribe").size(), 1u);
  EXPECT_TRUE(module->subscriptions.empty());
}

TEST_F(ModuleTest, AnInvalidNodePathIsReportedToTheCaller) {
  auto module = startModule();
  EXPECT_THROW(module->subscribe("/dev8001/demods/0/sam-ple"), VQIllegalPathException);
  module->execute();
  EXPECT_FALSE(module->finished());
}

// ---- Threads

TEST_F(ModuleTest, FourThreadsSetGetReadAndExecuteWithoutInterleaving) {
  auto module = startModule();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        try {
          module->set("count", std::int64_t{t * 1000 + i});
          module->getInt("count");
          CoreNodeTree tree;
          module->read(tree);
          if (i % 10 == 0) module->execute();
          std::uint64_t seen = 0;
          module->hasNewData(seen);
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Set and get on one thread while holding the module: the recursive mutex lets it through.
  EXPECT_EQ(module->getInt("count") % 1000, 49);
}

}  // namespace
}  // namespace orvane::test
