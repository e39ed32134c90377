#include <gtest/gtest.h>

#include <stdexcept>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

// Every built-in of this library, called with argument lists it may not expect on every device
// code and core layout, either succeeds or refuses with one of the compiler's own exceptions.
TEST(BadInput, EveryBuiltInRefusesCleanly) {
  const char* names[] = {
      "playWave", "playWaveNow", "playWaveDigTrigger", "prefetch", "playAuxWave", "playDIOWave", "playWaveIndexed",
      "playWaveIndexedNow", "playAuxWaveIndexed", "playHold", "playZero", "prefetchIndexed", "assignWaveIndex",
      "getAnaTrigger", "getDigTrigger", "getTrigger", "setTrigger", "wait", "waitTrigger", "waitAnaTrigger",
      "waitDigTrigger", "waitDIOTrigger", "waitTsyncTrigger", "waitCntTrigger", "waitDemodOscPhase",
      "waitOscPhaseOfDemod", "waitDemodSample", "waitQAResultTrigger", "waitSineOscPhase", "waitWave",
      "waitPlayQueueEmpty", "generate", "getTsyncData", "getFeedback", "executeTableEntry", "playWaveDIO",
      "playWaveTsync", "setWaveDIO", "setRate", "error", "info", "lock", "unlock", "sync", "at", "now", "setInt",
      "setDouble", "configFreqSweep", "setOscFreq", "setSweepStep", "setSinePhase", "incrementSinePhase",
      "resetOscPhase", "getSweeperLength", "startQA", "startQAResult", "startQAMonitor", "getQAResult", "getCnt",
      "getDIO", "getDIOTriggered", "setDIO", "setID", "setSeqIndex", "setReadoutRegisterAddress", "getUserReg",
      "getUser", "setUserReg", "setUser", "setPrecompClear", "resetRTLoggerTimestamp", "randomSeed", "setPRNGSeed",
      "setPRNGRange", "getPRNGValue", "undefinedName"};
  const struct Layout {
    std::uint64_t cores;
    std::uint64_t core;
  } layouts[] = {{1, 0}, {2, 1}, {4, 3}, {4, 7}};
  int calls = 0;
  for (std::int32_t device : {1, 2, 4, 8, 16, 32}) {
    for (const auto& layout : layouts) {
      BuiltinsFixture f(device, layout.cores, layout.core);
      const auto w = f.wave(48);
      const auto two = f.wave(40, 2);
      const std::vector<Args> lists = {
          {},
          {placeholderArg()},
          {placeholderArg(), placeholderArg(), placeholderArg()},
          {varArg(3)},
          {varArg(-1)},
          {stringArg("")},
          {stringArg("unknown")},
          {intArg(-1)},
          {intArg(0)},
          {intArg(0x7fffffff)},
          {constArg(1e12)},
          {cvarArg(3), stringArg(w)},
          {stringArg(w), placeholderArg(), intArg(2)},
          {stringArg(two), stringArg(w), stringArg(w), stringArg(w), stringArg(w), stringArg(w), stringArg(w), stringArg(w), stringArg(w)},
          {intArg(1), stringArg(two)},
          {intArg(1), intArg(2), stringArg(w), intArg(3)},
          {stringArg(w), intArg(0), intArg(48), intArg(20)},
          {stringArg(w), varArg(2), intArg(0xffff), varArg(1), intArg(1)},
          {intArg(1), stringArg(w), intArg(2), stringArg(""), intArg(100)},
      };
      for (const char* name : names) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
          SCOPED_TRACE(std::string(name) + " on device " + std::to_string(device) + " with list " + std::to_string(i));
          ++calls;
          try {
            f.call(name, lists[i]);
          } catch (const CustomFunctionsException&) {
          } catch (const CustomFunctionsValueException&) {
          } catch (const WavetableException&) {
          } catch (const ResourcesException&) {
          } catch (const ValueException&) {
          } catch (const std::invalid_argument&) {
            // A text where a number is read fails in the text-to-number conversion.
          } catch (const std::out_of_range&) {
          } catch (const std::exception& e) {
            // Numeric conversions of out-of-range constants fail with the conversion library's
            // own overflow errors, which the evaluator reports as numeric errors.
            const std::string what = e.what();
            EXPECT_NE(what.find("numeric conversion"), std::string::npos) << what;
          }
        }
      }
    }
  }
  EXPECT_GT(calls, 10000);
}

}  // namespace
}  // namespace orvane::sequencer::testing
