#include "sequencer/codegen/timing_recorder.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "json_check.hpp"
#include "sequencer/codegen/device_constants.hpp"

namespace orvane::sequencer {
namespace {

using boost::property_tree::ptree;

ptree parse(const std::string& json) {
  std::istringstream in(json);
  ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

std::vector<std::string> keys(const ptree& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object) names.push_back(key);
  return names;
}

class TimingRecorderTest : public ::testing::Test {
 protected:
  TimingStatement statement(const std::string& code, const std::string& scope = "global",
                            TimingStatementType type = TimingStatementType::inst) {
    return TimingStatement(type, code, scope, 7);
  }
  // Closes the open link at `s`, records `s` and opens one plain link from it.
  void step(const TimingStatement& s) {
    recorder.closeEntry(s, false);
    recorder.addStatement(s);
    recorder.openEntry(s, "", false);
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> edges() const {
    std::vector<std::pair<std::int32_t, std::int32_t>> result;
    for (const auto& link : recorder.links()) result.emplace_back(link.source, link.target);
    return result;
  }

  DeviceConstants korax = getDeviceConstants(2);
  TimingRecorder recorder{korax};
};

TEST_F(TimingRecorderTest, ProgramWithoutStatementsReportsStartEndAndOneLink) {
  const TimingStatement start(TimingStatementType::start, "", "global", 0);
  recorder.addStatement(start);
  recorder.openEntry(start, "", false);
  const TimingStatement end(TimingStatementType::end, "", "global", 0);
  recorder.closeEntry(end, false);
  recorder.addStatement(end);
  ASSERT_TRUE(recorder.recordDelay(start.id, end.id, TimingDelay::exactly(3)));

  const std::string json = recorder.toJson(false);
  testing::expectJsonToolParses(json);
  testing::expectJsonToolParses(recorder.toJson(true));
  const ptree report = parse(json);
  EXPECT_EQ(keys(report), (std::vector<std::string>{"elements", "links"}));
  const auto& elements = report.get_child("elements");
  ASSERT_EQ(elements.size(), 2u);
  const auto& first = elements.begin()->second;
  EXPECT_EQ(keys(first), (std::vector<std::string>{"id", "code", "lineNr", "type", "scope"}));
  EXPECT_EQ(first.get<std::string>("id"), std::to_string(start.id));
  EXPECT_EQ(first.get<std::string>("code"), "");
  EXPECT_EQ(first.get<std::string>("lineNr"), "0");
  EXPECT_EQ(first.get<std::string>("type"), "start");
  EXPECT_EQ(first.get<std::string>("scope"), "global");
  EXPECT_EQ(std::next(elements.begin())->second.get<std::string>("type"), "end");
  const auto& links = report.get_child("links");
  ASSERT_EQ(links.size(), 1u);
  const auto& link = links.begin()->second;
  EXPECT_EQ(keys(link), (std::vector<std::string>{"source", "target", "delay", "label", "never"}));
  EXPECT_EQ(link.get<std::string>("source"), std::to_string(start.id));
  EXPECT_EQ(link.get<std::string>("target"), std::to_string(end.id));
  EXPECT_EQ(link.get<std::string>("delay"), "10 ns");
  EXPECT_EQ(link.get<std::string>("label"), "");
  EXPECT_EQ(link.get<std::string>("never"), "false");
  // Every value is a string, also in the compact text itself.
  EXPECT_NE(json.find("\"lineNr\":\"0\""), std::string::npos) << json;
}

TEST_F(TimingRecorderTest, TimesHaveThreeSignificantDigitsInTheirUnit) {
  const DeviceConstants darev = getDeviceConstants(1);
  const TimingRecorder ostrand(darev);
  struct Case {
    const TimingRecorder* recorder;
    std::int64_t cycles;
    const char* text;
  };
  const Case cases[] = {
      {&recorder, -1, "-3333 ps"}, {&recorder, 0, "0 ps"},          {&recorder, 1, "3.33 ns"},
      {&recorder, 299, "997 ns"},  {&recorder, 300, "1e+03 ns"},    {&recorder, 301, "1 us"},
      {&recorder, 3000, "10 us"},  {&recorder, 1'000'000, "3.33 ms"}, {&recorder, 1'000'000'000, "3.33 s"},
      {&ostrand, 1, "4.44 ns"},    {&ostrand, 2, "8.89 ns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles);
    EXPECT_EQ(c.recorder->formatTime(c.cycles), c.text);
  }
}

TEST_F(TimingRecorderTest, DelayTextsByKind) {
  EXPECT_EQ(recorder.delayText(TimingDelay::exactly(1)), "3.33 ns");
  EXPECT_EQ(recorder.delayText({0, 3, DelayKind::range, 0}), "0 ps..10 ns");
  EXPECT_EQ(recorder.delayText({1, 0, DelayKind::approximate, 0}), "~3.33 ns");
  EXPECT_EQ(recorder.delayText({300, 0, DelayKind::atLeast, 0}), ">=1e+03 ns");
  EXPECT_EQ(recorder.delayText(TimingDelay{}), "-3333 ps");
}

TEST_F(TimingRecorderTest, UnmeasuredLinkIsWrittenAsNever) {
  const auto a = statement("a");
  const auto b = statement("b");
  step(a);
  step(b);
  const ptree report = parse(recorder.toJson(true));
  const auto& link = report.get_child("links").begin()->second;
  EXPECT_EQ(link.get<std::string>("delay"), "-3333 ps");
  EXPECT_EQ(link.get<std::string>("never"), "true");
}

TEST_F(TimingRecorderTest, RecordingIgnoresDuplicatesEmptyStackAndSuspension) {
  const auto a = statement("a");
  recorder.closeEntry(a, false);
  EXPECT_TRUE(recorder.links().empty());
  recorder.addStatement(a);
  recorder.addStatement(a);
  EXPECT_EQ(recorder.statements().size(), 1u);

  recorder.suspend();
  recorder.suspend();
  EXPECT_EQ(recorder.openEntry(a, "x", false), 0);
  recorder.addStatement(statement("hidden"));
  recorder.resume();
  EXPECT_TRUE(recorder.isSuspended());
  recorder.resume();
  recorder.resume();
  EXPECT_FALSE(recorder.isSuspended());
  EXPECT_EQ(recorder.statements().size(), 1u);
  EXPECT_TRUE(recorder.openEntries().empty());
  recorder.suspend();
  recorder.resume();
  EXPECT_NE(recorder.openEntry(a, "x", false), 0);
}

TEST_F(TimingRecorderTest, LinkIdsGrowOnTheThreadAcrossRecorders) {
  const auto a = statement("a");
  const std::int64_t first = recorder.openEntry(a, "", false);
  TimingRecorder other(korax);
  const std::int64_t second = other.openEntry(a, "", false);
  EXPECT_GT(second, first);
}

TEST_F(TimingRecorderTest, CloseOrsNeverAndSetLinkLabelRenamesClosedLinks) {
  const auto a = statement("if (x)", "global", TimingStatementType::cond);
  const auto b = statement("b");
  recorder.addStatement(a);
  const std::int64_t id = recorder.openEntry(a, "true", true);
  recorder.closeEntry(b, false);
  ASSERT_EQ(recorder.links().size(), 1u);
  EXPECT_TRUE(recorder.links()[0].never);
  recorder.setLinkLabel(id, "case 3");
  EXPECT_EQ(recorder.links()[0].label, "case 3");
}

TEST_F(TimingRecorderTest, LinkBackReopensTheLinkIntoTheWithdrawnStatement) {
  const auto a = statement("a");
  const auto b = statement("b");
  const auto c = statement("c");
  step(a);
  step(b);
  recorder.linkBack(b.id);
  EXPECT_EQ(recorder.statements().size(), 1u);
  recorder.closeEntry(c, false);
  recorder.addStatement(c);
  EXPECT_EQ(edges(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{a.id, c.id}}));
  // An id above the last statement's changes nothing.
  recorder.linkBack(c.id + 100);
  EXPECT_EQ(recorder.statements().size(), 2u);
}

TEST_F(TimingRecorderTest, LinkBackReopensSeveralLinksEarliestFirst) {
  const auto a = statement("a");
  const auto b = statement("b");
  const auto join = statement("join");
  const auto c = statement("c");
  const auto d = statement("d");
  for (const auto& x : {a, b, join}) recorder.addStatement(x);
  recorder.openEntry(a, "first", false);
  recorder.closeEntry(join, false);
  recorder.openEntry(b, "second", false);
  recorder.closeEntry(join, true);
  recorder.openEntry(join, "", false);
  recorder.linkBack(join.id);
  EXPECT_TRUE(recorder.links().empty());
  ASSERT_EQ(recorder.openEntries().size(), 2u);
  recorder.closeEntry(c, false);
  recorder.closeEntry(d, false);
  ASSERT_EQ(recorder.links().size(), 2u);
  EXPECT_EQ(recorder.links()[0].label, "first");
  EXPECT_EQ(recorder.links()[0].target, c.id);
  EXPECT_EQ(recorder.links()[1].label, "second");
  EXPECT_EQ(recorder.links()[1].target, d.id);
  EXPECT_TRUE(recorder.links()[1].never);
}

TEST_F(TimingRecorderTest, RemovedScopeJoinsEveryEnteringLinkToEveryLeavingLink) {
  const auto a1 = statement("a1");
  const auto a2 = statement("a2");
  const auto s = statement("arg", "f-args");
  const auto t = statement("arg2", "g-args");
  const auto b1 = statement("b1");
  const auto b2 = statement("b2");
  for (const auto& x : {a1, a2, s, t, b1, b2}) recorder.addStatement(x);
  // a1 -> s, a2 -> s, s -> t, t -> b1, t -> b2, s -> s
  auto link = [&](const TimingStatement& from, const TimingStatement& to, const std::string& label) {
    recorder.openEntry(from, label, false);
    recorder.closeEntry(to, false);
  };
  link(a1, s, "one");
  link(a2, s, "two");
  link(s, s, "self");
  link(s, t, "");
  link(t, b1, "");
  link(t, b2, "");
  recorder.links()[0].delay = TimingDelay::exactly(5);
  recorder.removeScopeStatements("-args");

  EXPECT_EQ(recorder.statements().size(), 4u);
  std::vector<std::tuple<std::int32_t, std::int32_t, std::string, std::int64_t>> got;
  for (const auto& l : recorder.links()) got.emplace_back(l.source, l.target, l.label, l.delay.min);
  const std::vector<std::tuple<std::int32_t, std::int32_t, std::string, std::int64_t>> expected = {
      {a1.id, b1.id, "one", 5}, {a1.id, b2.id, "one", 5}, {a2.id, b1.id, "two", -1}, {a2.id, b2.id, "two", -1}};
  EXPECT_EQ(got, expected);
  testing::expectJsonToolParses(recorder.toJson(false));
}

TEST_F(TimingRecorderTest, RemovedStatementWithoutLeavingLinkTakesItsEnteringLinksAlong) {
  const auto a = statement("a");
  const auto s = statement("s", "x-args");
  recorder.addStatement(a);
  recorder.addStatement(s);
  recorder.openEntry(a, "", false);
  recorder.closeEntry(s, false);
  recorder.removeScopeStatements("-args");
  EXPECT_TRUE(recorder.links().empty());
  // An empty text matches every scope.
  recorder.removeScopeStatements("");
  EXPECT_TRUE(recorder.statements().empty());
}

TEST(TimingDelayTest, MergeWidensAndEndsAtTheFifthMerge) {
  TimingDelay d;
  EXPECT_TRUE(d.merge(TimingDelay::exactly(10)));
  EXPECT_EQ(d, (TimingDelay{10, 0, DelayKind::exact, 1}));
  EXPECT_TRUE(d.merge(TimingDelay::exactly(10)));
  EXPECT_EQ(d, (TimingDelay{10, 0, DelayKind::exact, 2}));
  EXPECT_TRUE(d.merge(TimingDelay::exactly(4)));
  EXPECT_EQ(d, (TimingDelay{4, 10, DelayKind::range, 3}));
  EXPECT_TRUE(d.merge({12, 20, DelayKind::range, 0}));
  EXPECT_EQ(d, (TimingDelay{4, 20, DelayKind::range, 4}));
  EXPECT_FALSE(d.merge({2, 0, DelayKind::atLeast, 0}));
  EXPECT_EQ(d, (TimingDelay{2, 20, DelayKind::atLeast, 5}));
}

TEST_F(TimingRecorderTest, RecordDelayWalksOverUnmeasuredLinksAndFailsWithoutAWay) {
  const auto a = statement("a");
  const auto b = statement("b");
  const auto c = statement("c");
  const auto lone = statement("lone");
  step(a);
  step(b);
  step(c);
  EXPECT_TRUE(recorder.recordDelay(a.id, b.id, TimingDelay::exactly(2)));
  EXPECT_EQ(recorder.links()[0].delay.min, 2);
  // No direct link a -> c: the way a -> b -> c is found, a -> b reset to an exact 0.
  EXPECT_TRUE(recorder.recordDelay(a.id, c.id, TimingDelay::exactly(6)));
  EXPECT_EQ(recorder.links()[0].delay, TimingDelay::exactly(0));
  EXPECT_EQ(recorder.links()[1].delay, (TimingDelay{6, 0, DelayKind::exact, 1}));
  EXPECT_FALSE(recorder.recordDelay(a.id, lone.id, TimingDelay::exactly(1)));
}

}  // namespace
}  // namespace orvane::sequencer
