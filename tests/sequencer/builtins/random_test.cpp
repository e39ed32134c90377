#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

// A 64-bit Mersenne Twister written out from its published definition, to check the engine the
// waveform functions draw from without relying on the library's own.
class ReferenceMt64 {
 public:
  explicit ReferenceMt64(std::uint64_t seed) {
    state_[0] = seed;
    for (std::size_t i = 1; i < kN; ++i) {
      state_[i] = 6364136223846793005ull * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
    }
  }

  std::uint64_t next() {
    if (index_ >= kN) twist();
    std::uint64_t x = state_[index_++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71d67fffeda60000ull;
    x ^= (x << 37) & 0xfff7eee000000000ull;
    x ^= x >> 43;
    return x;
  }

 private:
  static constexpr std::size_t kN = 312;
  static constexpr std::size_t kM = 156;
  void twist() {
    constexpr std::uint64_t upper = 0xffffffff80000000ull;
    constexpr std::uint64_t lower = 0x7fffffffull;
    for (std::size_t i = 0; i < kN; ++i) {
      const std::uint64_t x = (state_[i] & upper) | (state_[(i + 1) % kN] & lower);
      std::uint64_t xa = x >> 1;
      if (x & 1) xa ^= 0xb5026f5aa96619e9ull;
      state_[i] = state_[(i + kM) % kN] ^ xa;
    }
    index_ = 0;
  }
  std::array<std::uint64_t, kN> state_{};
  std::size_t index_ = kN;
};

TEST(RandomSeed, ReseedsTheWaveformEngineFromTheSource) {
  BuiltinsFixture f(2);
  std::deque<std::uint32_t> draws{0x12345678u, 0x9abcdef0u};
  f.functions->setRandomSource([&draws] {
    const std::uint32_t d = draws.front();
    draws.pop_front();
    return d;
  });
  const auto r = f.call("randomSeed");
  EXPECT_TRUE(r->asmList.empty());
  EXPECT_TRUE(r->values.empty());
  EXPECT_TRUE(draws.empty());
  ReferenceMt64 reference(0x123456789abcdef0ull);
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(waveformRandomEngine()(), reference.next());
  }
}

TEST(RandomSeed, ANewCompilationStartsFromTheDefaultSeed) {
  BuiltinsFixture f(1);
  ReferenceMt64 reference(5489);
  EXPECT_EQ(waveformRandomEngine()(), reference.next());
  EXPECT_EQ(waveformRandomEngine()(), reference.next());
}

TEST(RandomSeed, RandomWaveformsRepeatWithoutItAndDifferWithIt) {
  auto samples = [](bool reseed) {
    BuiltinsFixture f(1);
    if (reseed) f.call("randomSeed");
    const auto r = f.call("randomGauss", {intArg(64), constArg(1), constArg(0), constArg(0.1)});
    const auto w = f.table->findWaveform(r->values.at(0).value.toString());
    return w ? w->signal.samples : std::vector<double>{};
  };
  const auto first = samples(false);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(samples(false), first);
  EXPECT_NE(samples(true), first);
}

TEST(RuntimeGenerator, SeedRangeAndValue) {
  BuiltinsFixture f(16);
  const auto value = f.call("getPRNGValue");
  EXPECT_EQ(recordTexts(value->asmList), (Texts{"ld d1 [119]"}));
  ASSERT_EQ(value->values.size(), 1u);
  EXPECT_EQ(value->values[0].varType, VarType::var);
  EXPECT_EQ(recordTexts(f.call("setPRNGRange", {intArg(0), intArg(65534)})->asmList),
            join({put(2, 0, 117), put(2, 65535, 118)}));
  EXPECT_EQ(recordTexts(f.call("setPRNGRange", {intArg(5), cvarArg(5)})->asmList),
            join({put(3, 5, 117), put(3, 1, 118)}));
  EXPECT_EQ(recordTexts(f.call("setPRNGSeed", {intArg(65535)})->asmList), join({put(4, 65535, 116)}));
  EXPECT_EQ(recordTexts(f.call("setPRNGSeed", {constArg(1.5)})->asmList), join({put(5, 1, 116)}));
  EXPECT_EQ(recordTexts(f.call("setPRNGSeed", {varArg(9)})->asmList), (Texts{"st s9 [116]"}));
}

TEST(RuntimeGenerator, Refusals) {
  const char* range = "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper";
  expectRefusals({
      {16, "getPRNGValue", {intArg(1)}, "function 'getPRNGValue' expects no arguments", false},
      {4, "getPRNGValue", {}, "function 'getPRNGValue' not supported on ZIVID devices", false},
      {2, "setPRNGRange", {intArg(6), intArg(5)}, range, false},
      {2, "setPRNGRange", {intArg(0), intArg(65535)}, range, true},
      {2, "setPRNGRange", {intArg(-1), intArg(3)}, range, true},
      {2, "setPRNGRange", {varArg(1), intArg(3)}, range, false},
      {2, "setPRNGRange", {intArg(1)}, range, false},
      {2, "setPRNGRange", {constArg(std::nan("")), intArg(3)}, range, true},
      {2, "setPRNGSeed", {intArg(0)}, "PRNG seed equal to zero is not valid", true},
      {2, "setPRNGSeed", {constArg(0.5)}, "PRNG seed equal to zero is not valid", true},
      {2, "setPRNGSeed", {intArg(-3)}, "PRNG seed expected to be positve", true},
      {2, "setPRNGSeed", {constArg(std::nan(""))}, "PRNG seed expected to be positve", true},
      {2, "setPRNGSeed", {intArg(65536)}, "PRNG seed exceeded maximum of 65535 (0xFFFF)", true},
      {2, "setPRNGSeed", {stringArg("seed")}, "function 'setPRNGSeed' expects a single const, cvar or var argument", false},
      {2, "setPRNGSeed", {}, "function 'setPRNGSeed' expects a single const, cvar or var argument", false},
      {2, "setPRNGSeed", {intArg(1), intArg(2)}, "function 'setPRNGSeed' expects a single const, cvar or var argument", false},
      {8, "randomSeed", {}, "function 'randomSeed' not supported on TRVQA devices", false},
      {1, "randomSeed", {intArg(1)}, "function 'randomSeed' expects 0 arguments, 1 given", false},
  });
}

}  // namespace
}  // namespace orvane::sequencer::testing
