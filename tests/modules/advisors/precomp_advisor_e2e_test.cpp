// The "precompensationAdvisor" module against the simulated data server over real sockets:
// the input waves, the snapping of settings, AWG waveforms loaded from the instrument, and bad
// input of every source.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "advisor_test_support.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/log_pause.hpp"
#include "modules/advisors/precomp/precomp_filter_model.hpp"
#include "samples/vector_data.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::LogPause;
using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kRoot = "precompensationAdvisor/";

CoreVectorData doubles(const std::vector<double>& values) {
  CoreVectorData v;
  v.assignDoubles(values);
  return v;
}

// The newest value of a node of values of T, or null when it holds none or other values.
template <class T>
const T* newestValue(const VqNode& node) {
  const auto* values = dynamic_cast<const vqData<T>*>(&node);
  if (values == nullptr || values->chunks().empty() || values->chunks().back()->data.empty()) return nullptr;
  return &values->chunks().back()->data.back();
}

class PrecompAdvisorAgainstSimServer : public SimServerModuleTest<> {
 protected:
  PrecompAdvisorAgainstSimServer() : SimServerModuleTest(scenarioFile(ADVISORS_SCENARIO)) {
    module_ = createModule(MODULE_TYPE_PRECOMPENSATION_ADVISOR, carrier_, session_, "", "");
  }
  ~PrecompAdvisorAgainstSimServer() override {
    module_->stop();
    // Tests that change the instrument's waveforms put the scenario's back.
    if (changedCore1_) {
      setText("/dev6001/awgs/1/waveform/descriptors", R"({"waveforms":[{"channels":1,"length":250,"marker_bits":"0"}]})");
    }
  }

  double d(const std::string& name) { return module_->getDouble(kRoot + name); }
  std::int64_t i(const std::string& name) { return module_->getInt(kRoot + name); }
  std::string s(const std::string& name) { return module_->getString(kRoot + name); }
  void set(const std::string& name, double v) { module_->set(kRoot + name, v); }
  void set(const std::string& name, std::int64_t v) { module_->set(kRoot + name, v); }
  void set(const std::string& name, const std::string& v) { module_->set(kRoot + name, v); }
  void setVector(const std::string& name, const std::vector<double>& v) { module_->set(kRoot + name, doubles(v)); }
  std::vector<double> wave(const std::string& name, const char* signal = "x") {
    return advisorWave(*module_, kRoot + "wave/output/" + name).signals[signal];
  }
  std::vector<double> vectorParam(const std::string& name) {
    const CoreVectorData v = module_->getVector(kRoot + name);
    return v.toDoubleVector<double>();
  }

  void setText(const std::string& path, const std::string& text) {
    observer_.setVector(path, text.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, text.size());
  }
  void setWords(const std::string& path, const std::vector<std::uint16_t>& words) {
    observer_.setVector(path, words.data(), VQ_VECTOR_ELEMENT_TYPE_UINT16, words.size());
  }
  // Points the module at one AWG wave of dev6001.
  void useAwg(std::int64_t awgIndex, std::int64_t waveIndex) {
    set("wave/input/awgindex", awgIndex);
    set("wave/input/waveindex", waveIndex);
    set("device", std::string("dev6001"));
    set("wave/input/source", std::int64_t{2});
  }

  bool changedCore1_ = false;
};

TEST_F(PrecompAdvisorAgainstSimServer, NewModulePublishesItsStepUnchanged) {
  const std::vector<double> x = wave("initialwave");
  const std::vector<double> grid = wave("initialwave", "grid");
  ASSERT_EQ(x.size(), 1500U);
  EXPECT_DOUBLE_EQ(grid.front(), -96.0 / 2.4e9);
  EXPECT_EQ(x[96], 0.0);
  EXPECT_EQ(x[97], 1.0);
  EXPECT_EQ(wave("forwardwave"), x);
  EXPECT_EQ(wave("backwardwave"), x);
  EXPECT_EQ(wave("forwardwave", "grid"), grid);
  EXPECT_EQ(d("latency/value"), 0.0);
  EXPECT_EQ(module_->progress(), 0.5);

  // The sources go by their keywords too.
  const std::string listing = module_->listNodesJSON(kRoot + "wave/input/source", 0);
  EXPECT_NE(listing.find("manual"), std::string::npos) << listing;
  set("wave/input/source", std::string("impulse"));
  EXPECT_TRUE(eventually([&] { return wave("initialwave")[97] == 0.0; }));
  EXPECT_EQ(i("wave/input/source"), 1);
  EXPECT_EQ(wave("initialwave")[96], 1.0);
}

TEST_F(PrecompAdvisorAgainstSimServer, SettingsSnapToWhatTheHardwareRealises) {
  set("exponentials/2/timeconstant", 1e-6);
  set("exponentials/2/amplitude", 0.1);
  EXPECT_TRUE(eventually([&] { return std::abs(d("exponentials/2/amplitude") - 0.1000024) < 1e-7; }));
  EXPECT_NEAR(d("exponentials/2/timeconstant"), 9.9997e-7, 1e-11);

  set("highpass/0/timeconstant", 2e-6);
  const double highpass = precomp::realisableHighpassTimeConstant(2e-6, 2.4e9);
  EXPECT_NE(highpass, 2e-6);
  EXPECT_TRUE(eventually([&] { return d("highpass/0/timeconstant") == highpass; }));
  set("bounces/0/delay", 1e-6);
  EXPECT_TRUE(eventually([&] { return d("bounces/0/delay") == 248.0 / 2.4e9; }));
  set("bounces/0/amplitude", 3.0);
  EXPECT_TRUE(eventually([&] { return d("bounces/0/amplitude") == 1.0; }));

  setVector("fir/coefficients", {kNaN, 5.0, 0.1});
  EXPECT_TRUE(eventually([&] { return vectorParam("fir/coefficients").size() == 40; }));
  const auto fir = vectorParam("fir/coefficients");
  EXPECT_EQ(fir[0], 0.0);
  EXPECT_EQ(fir[1], 4.0);
  EXPECT_EQ(fir[2], 3277.0 / 32768.0);
  setVector("fir/coefficients", std::vector<double>(100, 0.25));
  EXPECT_TRUE(eventually([&] { return vectorParam("fir/coefficients") == std::vector<double>(40, 0.25); }));

  for (const auto& [requested, storedLength] : {std::pair<std::int64_t, std::int64_t>{100, 200}, {300, 300}}) {
    set("wave/input/length", requested);
    const std::int64_t stored = storedLength;  // a lambda may not capture a structured binding everywhere
    EXPECT_TRUE(eventually([&] { return i("wave/input/length") == stored; })) << requested;
    EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == static_cast<std::size_t>(stored); }));
  }
  set("wave/input/source", std::int64_t{7});
  EXPECT_TRUE(eventually([&] { return i("wave/input/source") == 0; }));
  EXPECT_EQ(wave("initialwave").size(), 300U);

  // Enabling stages adds their delay; latency simulation shifts only the forward grid.
  set("fir/enable", std::int64_t{1});
  set("exponentials/2/enable", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return std::abs(d("latency/value") - (72 + 136 + 88) / 2.4e9) < 1e-20; }));
  const auto grid = wave("initialwave", "grid");
  set("latency/enable", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return wave("forwardwave", "grid").front() == grid.front() + d("latency/value"); }));
  EXPECT_EQ(wave("backwardwave", "grid"), grid);
  set("latency/enable", std::int64_t{0});
  EXPECT_TRUE(eventually([&] { return wave("forwardwave", "grid") == grid; }));
}

TEST_F(PrecompAdvisorAgainstSimServer, ManualVectorsAreResampledOrRefused) {
  set("wave/input/source", std::int64_t{3});
  struct Case {
    std::vector<double> samples;
    double samplingFrequency;
    const char* status;
  };
  const std::string tooShort =
      "Resampling of the source wave to the target sample frequency will result in less than 200 samples - ignoring";
  const Case cases[] = {
      {{}, 2.4e9, "Source wave contains less than 2 samples, resampling impossible - ignoring"},
      {{1.0}, 2.4e9, "Source wave contains less than 2 samples, resampling impossible - ignoring"},
      {{1.0, 2.0}, 2.4e9, tooShort.c_str()},
      {{1.0, 2.0, 3.0}, 1.0,
       "Resampling of the source wave to the target sample frequency will result in more than 10M samples - ignoring"},
      {{1.0, 2.0, 3.0}, 0.0, "Sampling frequency in wave/input/samplingfreq must be above 0 - ignoring"},
  };
  const auto step = wave("initialwave");
  // A refused vector limits the length as a step would, without building a wave of it.
  setVector("wave/input/inputvector", {1.0, 2.0});
  set("wave/input/length", std::int64_t{20000000});
  EXPECT_TRUE(eventually([&] { return i("wave/input/length") == 10000000; }));
  double delay = 0.0;
  for (const Case& c : cases) {
    LogCapture log;
    set("wave/input/samplingfreq", c.samplingFrequency);
    setVector("wave/input/inputvector", c.samples);
    set("wave/input/delay", delay += 1.0);  // a change runs the input again
    EXPECT_TRUE(eventually([&] { return s("wave/input/statusstring") == c.status; })) << c.status;
    EXPECT_TRUE(eventually([&] {
      return log.contains(logging::warning, std::string("precompensationAdvisor: ") + c.status);
    }));
    EXPECT_EQ(wave("initialwave"), step);  // the previous input wave stays
  }

  std::vector<double> ramp(201);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<double>(k);
  set("wave/input/samplingfreq", 2.4e9);
  set("wave/input/delay", 0.0);
  set("wave/input/gain", 2.0);
  set("wave/input/offset", 1.0);
  setVector("wave/input/inputvector", ramp);
  EXPECT_TRUE(eventually([&] { return s("wave/input/statusstring") == "OK"; }));
  EXPECT_EQ(i("wave/input/length"), 201);
  const auto x = wave("initialwave");
  ASSERT_EQ(x.size(), 201U);
  EXPECT_DOUBLE_EQ(x[0], 1.0);
  EXPECT_DOUBLE_EQ(x[200], 401.0);
}

// The waves of a long input are computed between requests: meanwhile reads answer with the
// last complete waves, and a set interrupts the computation, which then starts over on the
// newest settings.
TEST_F(PrecompAdvisorAgainstSimServer, ReadsAnswerDuringACalculationAndASetInterruptsIt) {
  set("wave/input/source", std::int64_t{3});
  std::vector<double> ramp(201);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<double>(k);
  setVector("wave/input/inputvector", ramp);
  ASSERT_TRUE(eventually([&] { return s("wave/input/statusstring") == "OK" && i("wave/input/length") == 201; }));
  const auto complete = wave("initialwave");
  const auto forward = wave("forwardwave");
  constexpr std::size_t kLong = 1000000;
  LogCapture log;
  {
    LogPause midway(logging::debug, "precompensationAdvisor: calculating the waves.");
    setVector("wave/input/inputvector", std::vector<double>(kLong, 0.5));
    ASSERT_TRUE(midway.waitUntilHeld(60s)) << "no calculation began";
    // The worker is held inside the calculation, which no read waits for.
    EXPECT_EQ(wave("initialwave"), complete);
    EXPECT_EQ(wave("forwardwave"), forward);
    EXPECT_EQ(i("wave/input/length"), 201);
    EXPECT_EQ(s("wave/input/statusstring"), "OK");
    // Queued while the calculation is held: it ends the calculation as soon as it goes on.
    set("wave/input/gain", 2.0);
  }
  EXPECT_TRUE(
      eventually([&] { return log.contains(logging::debug, "precompensationAdvisor: calculation interrupted"); }));
  EXPECT_TRUE(eventually([&] { return i("wave/input/length") == static_cast<std::int64_t>(kLong); }));
  const auto x = wave("initialwave");
  ASSERT_EQ(x.size(), kLong);
  EXPECT_EQ(x.front(), 1.0);
  EXPECT_EQ(x.back(), 1.0);
  EXPECT_EQ(wave("forwardwave").size(), kLong);
}

// The waves of one calculation are published together: a read never pairs the forward wave of
// one input with the initial or backward wave of another. The worker is held right after it
// has published, with the read taken there.
TEST_F(PrecompAdvisorAgainstSimServer, AReadSeesTheWavesOfOneInput) {
  {
    // Every publication is waited for by the line logged after it: a hold put up while an
    // earlier one's line is still to come would catch that line and keep the worker from
    // taking the next set.
    LogPause published(logging::debug, "precompensationAdvisor: waves published");
    set("wave/input/source", std::int64_t{3});
    ASSERT_TRUE(published.waitUntilHeld(60s)) << "nothing was published";
  }
  std::vector<double> ramp(1501);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<double>(k) / 1500.0;
  const std::vector<double> zeros(3000, 0.0);
  const std::vector<double>* const inputs[] = {&ramp, &zeros, &ramp, &zeros};
  // The lengths of the three output waves in one read, by name.
  const auto outputLengths = [&] {
    std::map<std::string, std::size_t> lengths;
    for (const auto& [path, node] : module_->get(kRoot + "wave/output/*")) {
      const auto* waves = dynamic_cast<const vqData<CoreAdvisorWave>*>(node.get());
      lengths[path] = waves == nullptr ? 0 : waves->chunks().back()->data.back().signals.at("x").size();
    }
    return lengths;
  };
  for (const std::vector<double>* input : inputs) {
    LogPause published(logging::debug, "precompensationAdvisor: waves published");
    setVector("wave/input/inputvector", *input);
    ASSERT_TRUE(published.waitUntilHeld(60s)) << "nothing was published";
    const std::size_t n = input->size();
    const std::map<std::string, std::size_t> expected = {
        {"/wave/output/backwardwave", n}, {"/wave/output/forwardwave", n}, {"/wave/output/initialwave", n}};
    ASSERT_EQ(outputLengths(), expected) << "input of " << n;
  }
}

// The length and status a resampled input sets belong to its waves: a read that sees the new
// waves sees the new length and "OK" with them, never the length of the last input or the
// refusal of the vector set in between.
TEST_F(PrecompAdvisorAgainstSimServer, AReadSeesTheLengthAndStatusOfItsWaves) {
  set("wave/input/source", std::int64_t{3});
  std::vector<double> ramp(1501);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<double>(k) / 1500.0;
  const std::vector<double> zeros(3000, 0.0);
  setVector("wave/input/inputvector", ramp);
  ASSERT_TRUE(eventually([&] { return s("wave/input/statusstring") == "OK" && wave("initialwave").size() == 1501; }));
  const std::string refusal = "Source wave contains less than 2 samples, resampling impossible - ignoring";
  // Everything under "wave/" in one read.
  struct Snapshot {
    std::int64_t length = -1;
    std::string status;
    std::map<std::string, std::size_t> waves;
  };
  const auto snapshot = [&] {
    Snapshot shot;
    for (const auto& [path, node] : module_->get(kRoot + "wave/*")) {
      if (const CoreInteger* length = newestValue<CoreInteger>(*node); path == "/wave/input/length" && length) {
        shot.length = length->value;
      } else if (const std::string* text = newestValue<std::string>(*node); text != nullptr) {
        shot.status = *text;
      } else if (const CoreAdvisorWave* waves = newestValue<CoreAdvisorWave>(*node); waves != nullptr) {
        shot.waves[path] = waves->signals.at("x").size();
      }
    }
    return shot;
  };
  const std::vector<double>* const inputs[] = {&zeros, &ramp, &zeros};
  for (const std::vector<double>* input : inputs) {
    {
      // A refused vector leaves the waves and the length and says why at once; the waves over
      // the unchanged input are published again.
      LogCapture log;
      setVector("wave/input/inputvector", {1.0});
      ASSERT_TRUE(eventually([&] { return log.contains(logging::debug, "precompensationAdvisor: waves published"); }));
      ASSERT_EQ(s("wave/input/statusstring"), refusal);
    }
    LogPause published(logging::debug, "precompensationAdvisor: waves published");
    setVector("wave/input/inputvector", *input);
    ASSERT_TRUE(published.waitUntilHeld(60s)) << "nothing was published";
    const std::size_t n = input->size();
    const Snapshot shot = snapshot();
    const std::map<std::string, std::size_t> expected = {
        {"/wave/output/backwardwave", n}, {"/wave/output/forwardwave", n}, {"/wave/output/initialwave", n}};
    EXPECT_EQ(shot.waves, expected) << "input of " << n;
    EXPECT_EQ(shot.length, static_cast<std::int64_t>(n));
    EXPECT_EQ(shot.status, "OK");
  }
}

TEST_F(PrecompAdvisorAgainstSimServer, VectorParametersRunTheirCallbackOnlyOnAChange) {
  set("wave/input/source", std::int64_t{3});
  const std::string text = "precompensationAdvisor: Source wave contains less than 2 samples";
  ASSERT_TRUE(eventually([&] { return s("wave/input/statusstring").rfind("Source wave contains", 0) == 0; }));
  LogCapture log;
  setVector("wave/input/inputvector", {1.0});
  EXPECT_TRUE(eventually([&] { return log.count(logging::warning, text) == 1; }));
  setVector("wave/input/inputvector", {1.0});  // equal: no callback
  setVector("wave/input/inputvector", {kNaN});
  setVector("wave/input/inputvector", {kNaN});  // a NaN never equals: a callback each time
  EXPECT_TRUE(eventually([&] { return log.count(logging::warning, text) == 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.count(logging::warning, text), 3U);
  const auto stored = vectorParam("wave/input/inputvector");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_TRUE(std::isnan(stored[0]));
}

TEST_F(PrecompAdvisorAgainstSimServer, AwgWavesLoadFromTheInstrument) {
  useAwg(0, 0);
  // Channel 0 of the two-channel wave: i * 100 of full scale 32767.
  EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == 150; }));
  EXPECT_EQ(i("wave/input/length"), 200);
  EXPECT_DOUBLE_EQ(wave("initialwave")[149], 14900.0 / 32767.0);
  EXPECT_DOUBLE_EQ(wave("initialwave", "grid")[1], 1.0 / 2.4e9);
  // The forward wave is published once the chain has run over the new input.
  EXPECT_TRUE(eventually([&] { return wave("forwardwave") == wave("initialwave"); }));

  set("wave/input/awgindex", std::int64_t{1});  // the odd output: channel 1
  EXPECT_TRUE(eventually([&] { return wave("initialwave")[149] == -14900.0 / 32767.0; }));
  set("wave/input/waveindex", std::int64_t{1});  // one channel with marker words
  EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == 300; }));
  EXPECT_DOUBLE_EQ(wave("initialwave")[1], 9990.0 / 32767.0);
  EXPECT_EQ(i("wave/input/length"), 300);

  set("wave/input/waveindex", std::int64_t{20});  // past the list: the last wave
  EXPECT_TRUE(eventually([&] { return i("wave/input/waveindex") == 1; }));
  set("wave/input/awgindex", std::int64_t{3});  // core 1, a one-channel wave: channel 0
  set("wave/input/waveindex", std::int64_t{0});
  EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == 250; }));
  EXPECT_DOUBLE_EQ(wave("initialwave")[1], -11500.0 / 32767.0);
  EXPECT_EQ(d("samplingfreq"), 2.4e9);
}

TEST_F(PrecompAdvisorAgainstSimServer, NewWaveformsOnTheInstrumentAreReloaded) {
  changedCore1_ = true;
  useAwg(2, 0);
  EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == 250; }));
  std::vector<std::uint16_t> words(260);
  for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint16_t>(k);
  setWords("/dev6001/awgs/1/waveform/waves/0", words);
  setText("/dev6001/awgs/1/waveform/descriptors", R"({"waveforms":[{"channels":1,"length":260,"marker_bits":"0"}]})");
  EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == 260; }, 5s));
  EXPECT_DOUBLE_EQ(wave("initialwave")[259], 259.0 / 32767.0);
  EXPECT_EQ(i("wave/input/length"), 260);
  // Restore the scenario's wave for the other tests.
  std::vector<std::uint16_t> original(250);
  for (std::size_t k = 0; k < original.size(); ++k)
    original[k] = static_cast<std::uint16_t>(static_cast<std::int16_t>((k % 50) * 500 - 12000));
  setWords("/dev6001/awgs/1/waveform/waves/0", original);
}

TEST_F(PrecompAdvisorAgainstSimServer, BadWaveformsAreLoggedAndTheWaveStays) {
  changedCore1_ = true;
  useAwg(2, 0);
  ASSERT_TRUE(eventually([&] { return wave("initialwave").size() == 250; }));
  const auto loaded = wave("initialwave");
  struct Case {
    std::string descriptors;
    logging::Severity severity;
    std::string message;
  };
  const Case cases[] = {
      {"not json", logging::error, "Error parsing JSON: (not json) in precompensationAdvisor. Message: "},
      {R"({"other":1})", logging::error, "no \"waveforms\" list"},
      {R"({"waveforms":[{"length":250,"marker_bits":"0"}]})", logging::error, "no decimal \"channels\""},
      {R"({"waveforms":[{"channels":1,"marker_bits":"0"}]})", logging::error, "no decimal \"length\""},
      {R"({"waveforms":[{"channels":0,"length":250,"marker_bits":"0"}]})", logging::error, "\"channels\" 0 lies"},
      {R"({"waveforms":[{"channels":-1,"length":250,"marker_bits":"0"}]})", logging::error, "\"channels\" -1 lies"},
      {R"({"waveforms":[{"channels":1000,"length":250,"marker_bits":"0"}]})", logging::error,
       "\"channels\" 1000 lies"},
      {R"({"waveforms":[{"channels":1,"length":10000001,"marker_bits":"0"}]})", logging::warning,
       "AWG wave is too long to be loaded into Precompensation Advisor. Length: 10000001. Maximum allowed: 10000000"},
      {R"({"waveforms":[]})", logging::warning, "No AWG waves on the device."},
      // The second wave of the list has no node on the instrument.
      {R"({"waveforms":[{"channels":1,"length":1,"marker_bits":"0"},{"channels":1,"length":1,"marker_bits":"0"}]})",
       logging::error, "waves/1"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    set("wave/input/waveindex", std::int64_t{c.message == "waves/1" ? 1 : 0});
    setText("/dev6001/awgs/1/waveform/descriptors", c.descriptors);
    EXPECT_TRUE(eventually([&] { return log.contains(c.severity, c.message); }, 5s)) << c.descriptors;
    EXPECT_EQ(wave("initialwave"), loaded) << c.descriptors;
  }

  // Fewer words than one frame.
  LogCapture log;
  set("wave/input/waveindex", std::int64_t{0});
  setWords("/dev6001/awgs/1/waveform/waves/0", {1, 2, 3});
  setText("/dev6001/awgs/1/waveform/descriptors", R"({"waveforms":[{"channels":4,"length":1,"marker_bits":"0"}]})");
  EXPECT_TRUE(eventually([&] { return log.contains(logging::error, "fewer than one frame of 4"); }, 5s));
  EXPECT_EQ(wave("initialwave"), loaded);
  std::vector<std::uint16_t> original(250);
  for (std::size_t k = 0; k < original.size(); ++k)
    original[k] = static_cast<std::uint16_t>(static_cast<std::int16_t>((k % 50) * 500 - 12000));
  setWords("/dev6001/awgs/1/waveform/waves/0", original);
}

TEST_F(PrecompAdvisorAgainstSimServer, SampleClockOfTheDeviceAndAnEmptyDevice) {
  set("device", std::string("dev6002"));
  EXPECT_TRUE(eventually([&] { return d("samplingfreq") == 2.0e9; }, 5s));
  EXPECT_TRUE(eventually([&] { return wave("initialwave", "grid").front() == -96.0 / 2.0e9; }));
  LogCapture log;
  set("wave/input/source", std::int64_t{2});
  EXPECT_TRUE(eventually([&] { return log.contains(logging::warning, "No AWG waves on the device."); }, 5s));

  // Without a device nothing is read: a step stays a step.
  set("device", std::string(""));
  set("wave/input/source", std::int64_t{0});
  EXPECT_TRUE(eventually([&] { return wave("initialwave").size() == 1500; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wave("initialwave").size(), 1500U);
  EXPECT_FALSE(log.contains(logging::error, "precompensationAdvisor"));
}

}  // namespace
}  // namespace orvane::test
