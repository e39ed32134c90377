// A waveform whose samples alone exceed the largest program image, or the wave memory of a device
// that plays only out of it, is refused before its samples are made; one that just fits is made
// as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer::testing {
namespace {

// 16-bit samples (device code 2) and images of 64 bytes: 32 samples of one channel fit.
constexpr std::uint64_t kImage = 64;
constexpr std::uint64_t kFits = 32;

class ImageSize : public ::testing::Test {
 protected:
  // A waveform of `length` frames of `channels` channels, not made by the generator.
  std::string wave(std::uint64_t length, std::uint16_t channels = 1) {
    Signal s(std::vector<double>(length * channels, 0.25), channels);
    return table->newGeneratedWaveform(s, "test", {Value(counter++)})->name;
  }
  std::string placeholderWave(std::uint64_t length) {
    Signal s;
    s.channels = 1;
    s.channelMarkers = {0};
    s.placeholder = true;
    s.length = length;
    return table->newGeneratedWaveform(s, "test", {Value(counter++)})->name;
  }

  // The refusal of running `make`, or "" when it ran; a refusal must leave the table as it was.
  template <class Make>
  std::string refusal(Make&& make, int position) {
    const std::size_t before = table->waveforms().size();
    try {
      make();
    } catch (const WaveformGeneratorValueException& e) {
      EXPECT_EQ(e.position(), position);
      EXPECT_EQ(table->waveforms().size(), before);
      return e.what();
    }
    return "";
  }

  DeviceConstants constants = getDeviceConstants(2);
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(&constants, 0, 0, "");
  WaveformGenerator generator{table, [](const std::string&) {}, kImage};
  std::int32_t counter = 0;
};

std::string refused(const char* function, std::uint64_t length, std::uint64_t largest = kFits) {
  return formatCompilerMessage(248, function, length, largest);
}

// Every function that takes a length: the length is its first argument.
TEST_F(ImageSize, EveryFunctionOfALengthRefusesOneSampleMore) {
  struct Call {
    const char* function;
    std::vector<Value> rest;
  };
  const Call calls[] = {
      {"zeros", {}},
      {"ones", {}},
      {"rect", {Value(0.5)}},
      {"ramp", {Value(0.0), Value(1.0)}},
      {"sine", {Value(0.0), Value(1.0)}},
      {"cosine", {Value(0.5), Value(0.0), Value(1.0)}},
      {"sawtooth", {Value(0.0), Value(1.0)}},
      {"triangle", {Value(0.0), Value(1.0)}},
      {"gauss", {Value(5.0), Value(2.0)}},
      {"drag", {Value(5.0), Value(2.0)}},
      {"sinc", {Value(5), Value(1.0)}},
      {"rrc", {Value(5.0), Value(0.25)}},
      {"blackman", {Value(0.16)}},
      {"hamming", {}},
      {"hann", {}},
      {"chirp", {Value(0.01), Value(0.1)}},
      {"rand", {Value(0.0), Value(0.1)}},
      {"randomGauss", {Value(0.0), Value(0.1)}},
      {"randomUniform", {}},
      {"marker", {Value(1)}},
      {"mask", {Value(1)}},
      {"lfsrGaloisMarker", {Value(1), Value(12), Value(1)}},
      {"placeholder", {Value(1)}},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.function);
    const auto arguments = [&](std::uint64_t length) {
      std::vector<Value> all{Value(static_cast<std::int32_t>(length))};
      all.insert(all.end(), call.rest.begin(), call.rest.end());
      return all;
    };
    EXPECT_EQ(generator.call(call.function, arguments(kFits))->signal.length, kFits);
    EXPECT_EQ(refusal([&] { generator.call(call.function, arguments(kFits + 1)); }, 1),
              refused(call.function, kFits + 1));
  }
}

// A combination counts every input's frames and every channel, placeholders too.
TEST_F(ImageSize, CombinationsRefuseWhatTheirInputsAddUpTo) {
  struct Case {
    const char* name;
    std::vector<Value> fits;
    std::vector<Value> over;
    std::string refusal;
  };
  const auto name = [](const std::string& w) { return Value(w); };
  const Case cases[] = {
      {"join", {name(wave(16)), name(wave(16))}, {name(wave(16)), name(wave(17))}, refused("join", 33)},
      {"join", {name(wave(15)), name(wave(15)), Value(2)}, {name(wave(15)), name(wave(15)), Value(3)},
       refused("join", 33)},
      {"join", {name(wave(8, 2)), name(wave(8, 2))}, {name(wave(8, 2)), name(wave(9, 2))}, refused("join", 17, 16)},
      {"join", {name(placeholderWave(16)), name(placeholderWave(16))},
       {name(placeholderWave(16)), name(placeholderWave(17))}, refused("join", 33)},
      {"interleave", {name(wave(16)), name(wave(16))}, {name(wave(17)), name(wave(16))},
       refused("interleave", 17, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    EXPECT_NO_THROW(generator.call(c.name, c.fits));
    EXPECT_EQ(refusal([&] { generator.call(c.name, c.over); }, 0), c.refusal);
  }
}

// The combinations the play built-ins make: channels joined up to a length, a waveform grown.
TEST_F(ImageSize, PlayCombinationsRefuseTheirLength) {
  const std::string w = wave(8);
  EXPECT_NO_THROW(generator.interleaveChannels({Value(w), Value(w), Value(16u)}));
  EXPECT_EQ(refusal([&] { generator.interleaveChannels({Value(w), Value(w), Value(17u)}); }, 0),
            refused("interleave", 17, 16));
  EXPECT_EQ(generator.grow({Value(w), Value(32u)}).length, 32u);
  EXPECT_EQ(refusal([&] { generator.grow({Value(w), Value(33u)}); }, 0), refused("grow", 33));
}

// Without a size of its own the limit is the largest image any instrument takes, 2 GiB: 2^30
// samples of 16 bits on one channel, 2^29 frames of two.
TEST(ImageSizeDefault, IsTheLargestImageOfAnyInstrument) {
  const DeviceConstants constants = getDeviceConstants(16);
  const auto table = std::make_shared<Wavetable>(&constants, 0, 0, "");
  const WaveformGenerator generator(table, [](const std::string&) {});
  const std::uint64_t largest = std::uint64_t{1} << 30;
  EXPECT_NO_THROW(generator.checkImageSize("ones", largest, 1, 1));
  EXPECT_NO_THROW(generator.checkImageSize("join", largest / 2, 2, 0));
  try {
    generator.checkImageSize("ones", largest + 1, 1, 1);
    FAIL() << "no refusal";
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_EQ(std::string(e.what()), refused("ones", largest + 1, largest));
    EXPECT_EQ(e.position(), 1);
  }
  EXPECT_THROW(generator.checkImageSize("join", largest / 2 + 1, 2, 0), WaveformGeneratorValueException);
}

// Codes 16 and 32 play only out of their wave memory, the 0x60000 bytes of their cache, not
// out of their 2 GiB image: a waveform is refused with message 249 at the length at which the
// planner, measuring what the wave table pads it to, would refuse it with message 49.
class WaveMemory : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // The bytes the planner counts for `length` frames of `channels` channels.
  std::uint64_t memorySize(std::uint64_t length, std::uint16_t channels) const {
    Waveform w("w", WaveformKind::Generated, &constants);
    w.signal.channels = channels;
    w.signal.channelMarkers.assign(channels, 0);
    w.signal.placeholder = true;
    w.signal.length = length;
    return w.getMemorySize();
  }

  DeviceConstants constants = getDeviceConstants(GetParam());
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(&constants, 0, 0, "");
  WaveformGenerator generator{table, [](const std::string&) {}};
};

TEST_P(WaveMemory, TheLongestWaveformIsTheLongestThePlannerLetsPlay) {
  ASSERT_TRUE(constants.cacheIsWaveMemory);
  for (const std::uint16_t channels : {1, 2, 3, 5, 7, 8}) {
    SCOPED_TRACE(std::to_string(channels) + " channel(s)");
    std::uint64_t largest = std::uint64_t{constants.cacheSize} * 8 / (16 * channels);
    while (memorySize(largest, channels) > constants.cacheSize) --largest;
    EXPECT_NO_THROW(generator.checkWaveformSize("join", largest, channels, 0));
    try {
      generator.checkWaveformSize("join", largest + 1, channels, 0);
      ADD_FAILURE() << "no refusal";
    } catch (const WaveformGeneratorValueException& e) {
      EXPECT_EQ(std::string(e.what()), formatCompilerMessage(249, "join", largest + 1, largest));
    }
  }
}

// Lengths cheap to make even where the refusal came only after the samples; lengths that could
// never be allocated are compiled by the facade's tests, in a process of bounded memory.
TEST_P(WaveMemory, GeneratorsRefuseBeforeMakingTheSamples) {
  EXPECT_EQ(generator.call("ones", {Value(196608u)})->signal.length, 196608u);
  EXPECT_EQ(generator.call("placeholder", {Value(196608u)})->signal.length, 196608u);
  const std::size_t before = table->waveforms().size();
  const std::pair<const char*, std::uint32_t> calls[] = {
      {"ones", 196609u}, {"sine", 196624u}, {"placeholder", 4294967295u}};
  for (const auto& [function, length] : calls) {
    SCOPED_TRACE(function);
    std::vector<Value> arguments{Value(length)};
    if (std::string(function) == "sine") arguments.insert(arguments.end(), {Value(0.0), Value(1.0)});
    try {
      generator.call(function, arguments);
      ADD_FAILURE() << "no refusal";
    } catch (const WaveformGeneratorValueException& e) {
      EXPECT_EQ(std::string(e.what()), formatCompilerMessage(249, function, length, 196608u));
      EXPECT_EQ(e.position(), 1);
    }
  }
  EXPECT_EQ(table->waveforms().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Codes16And32, WaveMemory, ::testing::Values(16u, 32u));

// The tighter bound decides and names itself: an image smaller than the wave memory on code 16;
// no wave memory bound where waveforms stream into the cache from the image's memory.
TEST(WaveMemoryOrImage, TheTighterBoundRefuses) {
  struct Case {
    std::uint32_t code;
    std::uint64_t image;
    std::uint64_t length;
    std::string refusal;  // empty: not refused
  };
  const std::uint64_t large = std::uint64_t{1} << 30;
  const Case cases[] = {
      {16, 4096, 2048, ""},
      {16, 4096, 2049, refused("ones", 2049, 2048)},
      {16, 393216, 196608, ""},
      {16, 393216, 196609, refused("ones", 196609, 196608)},
      {16, 393218, 196609, formatCompilerMessage(249, "ones", 196609u, 196608u)},
      {32, 2 * large, 196609, formatCompilerMessage(249, "ones", 196609u, 196608u)},
      {8, 2 * large, 196609, ""},
      {8, 2 * large, large + 1, refused("ones", large + 1, large)},
      {2, 2 * large, 196609, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + ", image " + std::to_string(c.image) + ", length " +
                 std::to_string(c.length));
    const DeviceConstants constants = getDeviceConstants(c.code);
    const auto table = std::make_shared<Wavetable>(&constants, 0, 0, "");
    const WaveformGenerator generator(table, [](const std::string&) {}, c.image);
    std::string refusal;
    try {
      generator.checkWaveformSize("ones", c.length, 1, 1);
    } catch (const WaveformGeneratorValueException& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal);
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
