// A waveform whose samples alone exceed the largest program image is refused before its samples
// are made; one that just fits is made as before.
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

}  // namespace
}  // namespace orvane::sequencer::testing
