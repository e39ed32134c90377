// The predefined constants of the language, per device code.
#include <cmath>
#include <string>

#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int32_t kDarev = 1;
constexpr std::int32_t kKorax = 2;
constexpr std::int32_t kZivid = 4;
constexpr std::int32_t kTrvqa = 8;
constexpr std::int32_t kTrvsg = 16;
constexpr std::int32_t kVovav = 32;

void declare(StaticResources& scope, const std::string& name, double value) {
  scope.declareConst(name, value, OperandKind::none);
}

void declareSequence(StaticResources& scope, std::initializer_list<const char*> names) {
  double value = 0;
  for (const char* name : names) scope.declareConst(name, value++, OperandKind::none);
}

void declarePowers(StaticResources& scope, const std::string& prefix, int count) {
  for (int n = 0; n < count; ++n) scope.declareConst(prefix + std::to_string(n), std::ldexp(1.0, n), OperandKind::none);
}

// 1-3: sample-rate codes, with the integration triggers of the KEX devices.
void declareRateCodes(StaticResources& scope, std::int32_t deviceCode) {
  const bool kex = deviceCode == kDarev || deviceCode == kZivid;
  const bool trv = deviceCode == kTrvqa || deviceCode == kTrvsg || deviceCode == kVovav;
  if (kex) {
    declareSequence(scope, {"AWG_RATE_1800MHZ", "AWG_RATE_900MHZ", "AWG_RATE_450MHZ", "AWG_RATE_225MHZ",
                            "AWG_RATE_112MHZ", "AWG_RATE_56MHZ", "AWG_RATE_28MHZ", "AWG_RATE_14MHZ", "AWG_RATE_7MHZ",
                            "AWG_RATE_3P5MHZ", "AWG_RATE_1P8MHZ", "AWG_RATE_880KHZ", "AWG_RATE_440KHZ",
                            "AWG_RATE_220KHZ"});
    declare(scope, "AWG_MONITOR_TRIGGER", 32);
    declare(scope, "AWG_INTEGRATION_TRIGGER", 16);
    declare(scope, "AWG_INTEGRATION_ARM", 67043328);
  }
  if (deviceCode == kKorax) {
    declareSequence(scope, {"AWG_RATE_2400MHZ", "AWG_RATE_1200MHZ", "AWG_RATE_600MHZ", "AWG_RATE_300MHZ",
                            "AWG_RATE_150MHZ", "AWG_RATE_75MHZ", "AWG_RATE_37P5MHZ", "AWG_RATE_18P75MHZ",
                            "AWG_RATE_9P4MHZ", "AWG_RATE_4P5MHZ", "AWG_RATE_2P34MHZ", "AWG_RATE_1P2MHZ",
                            "AWG_RATE_586KHZ", "AWG_RATE_293KHZ"});
  }
  if (trv) {
    declareSequence(scope, {"AWG_RATE_2000MHZ", "AWG_RATE_1000MHZ", "AWG_RATE_500MHZ", "AWG_RATE_250MHZ",
                            "AWG_RATE_125MHZ", "AWG_RATE_62P5MHZ", "AWG_RATE_31P25MHZ", "AWG_RATE_15P63MHZ",
                            "AWG_RATE_7P81MHZ", "AWG_RATE_3P9MHZ", "AWG_RATE_1P95MHZ", "AWG_RATE_976KHZ",
                            "AWG_RATE_488KHZ", "AWG_RATE_244KHZ"});
  }
}

// 4-6: quantum-analyzer masks and Tsync data selectors.
void declareQaAndTsync(StaticResources& scope, std::int32_t deviceCode, std::int32_t tsyncDataShift) {
  if (deviceCode == kZivid) {
    declarePowers(scope, "QA_INT_", 10);
    declare(scope, "QA_INT_ALL", 1023);
    declare(scope, "QA_INT_NONE", 0);
    declare(scope, "TSYNC_DATA_RAW", 0);
  }
  if (deviceCode == kTrvqa) {
    declarePowers(scope, "QA_INT_", 16);
    declare(scope, "QA_INT_ALL", 65535);
    declare(scope, "QA_INT_NONE", 0);
    declarePowers(scope, "QA_GEN_", 16);
    declare(scope, "QA_GEN_ALL", 65535);
    declare(scope, "QA_GEN_NONE", 0);
    declare(scope, "TSYNC_DATA_RAW", 0);
  }
  if (deviceCode == kKorax || deviceCode == kTrvsg || deviceCode == kVovav) {
    const std::uint32_t base = std::uint32_t{1} << (static_cast<std::uint32_t>(tsyncDataShift) % 32);
    declare(scope, "TSYNC_DATA_RAW", base);
    declare(scope, "TSYNC_DATA_HOLVA_REGISTER", base + 1.0);
    declare(scope, "TSYNC_DATA_HOLVA_DECODER", base + 2.0);
    if (deviceCode == kVovav) {
      declare(scope, "QA_DATA_RAW", base + 3.0);
      declare(scope, "QA_DATA_PROCESSED", base + 4.0);
    }
  }
}

// 8-9: trigger bit indices and masks.
void declareTriggers(StaticResources& scope) {
  static const char* const kIndexed[] = {
      "AWG_ANA_TRIGGER1",     "AWG_ANA_TRIGGER2",     "AWG_DIG_TRIGGER1",     "AWG_DIG_TRIGGER2",
      "AWG_DEMOD_TRIGGER1",   "AWG_DEMOD_TRIGGER2",   "AWG_DEMOD_TRIGGER3",   "AWG_DEMOD_TRIGGER4",
      "AWG_DEMOD_TRIGGER5",   "AWG_DEMOD_TRIGGER6",   "AWG_DEMOD_TRIGGER7",   "AWG_DEMOD_TRIGGER8",
      "AWG_DEMODRATEMAX_TRIGGER1", "AWG_DEMODRATE_TRIGGER1", "AWG_DEMODRATE_TRIGGER2", "AWG_DEMODRATE_TRIGGER3",
      "AWG_DEMODRATE_TRIGGER4", "AWG_DEMODRATE_TRIGGER5", "AWG_DEMODRATE_TRIGGER6", "AWG_DEMODRATE_TRIGGER7",
      "AWG_DEMODRATE_TRIGGER8", "AWG_MDS_RE_TRIGGER",   "AWG_MDS_FE_TRIGGER",   "AWG_MDS_LVL1_TRIGGER",
      "AWG_MDS_LVL0_TRIGGER", "AWG_TSYNC_TRIGGER",    "AWG_CNT_TRIGGER0",     "AWG_CNT_TRIGGER1",
      "AWG_MAP_TRIGGER",      "AWG_WAIT_TRIGGER",     "AWG_TS_TRIGGER",       "AWG_TIME_TRIGGER"};
  for (int index = 0; index < 32; ++index) declare(scope, std::string(kIndexed[index]) + "_INDEX", index);
  for (int n = 1; n <= 8; ++n) declare(scope, "AWG_TRIGGER" + std::to_string(n), std::ldexp(1.0, n - 1));
  for (int index = 0; index < 32; ++index) {
    if (index >= 25 && index <= 27) continue;  // Tsync and counter triggers have no mask
    declare(scope, kIndexed[index], index == 31 ? -2147483648.0 : std::ldexp(1.0, index));
  }
}

// 10-12: channel, marker and output bits, oscillator phase modes and sweep registers.
void declareChannelBits(StaticResources& scope, std::int32_t deviceCode) {
  if (deviceCode != kTrvqa) {
    declare(scope, "AWG_CHAN1", 1);
    declare(scope, "AWG_CHAN2", 2);
    declare(scope, "AWG_MARKER1", 1);
    declare(scope, "AWG_MARKER2", 2);
  }
  declare(scope, "AWG_SUPPRESS_CHAN1_SIGOUT1", 1);
  declare(scope, "AWG_SUPPRESS_CHAN1_SIGOUT2", 2);
  declare(scope, "AWG_SUPPRESS_CHAN2_SIGOUT1", 4);
  declare(scope, "AWG_SUPPRESS_CHAN2_SIGOUT2", 8);
  declare(scope, "AWG_ENABLE_CHAN1_SIGOUT1", 1);
  declare(scope, "AWG_ENABLE_CHAN1_SIGOUT2", 2);
  declare(scope, "AWG_ENABLE_CHAN2_SIGOUT1", 4);
  declare(scope, "AWG_ENABLE_CHAN2_SIGOUT2", 8);
  if (deviceCode != kTrvqa) {
    declare(scope, "AWG_OSC_PHASE_START", 1);
    declare(scope, "AWG_OSC_PHASE_MIDDLE", 0);
    declare(scope, "AWG_USERREG_SWEEP_COUNT0", 35);
    declare(scope, "AWG_USERREG_SWEEP_COUNT1", 36);
  }
}

// 13: the C library's mathematical constants.
void declareMathConstants(StaticResources& scope) {
  declare(scope, "M_E", M_E);
  declare(scope, "M_LOG2E", M_LOG2E);
  declare(scope, "M_LOG10E", M_LOG10E);
  declare(scope, "M_LN2", M_LN2);
  declare(scope, "M_LN10", M_LN10);
  declare(scope, "M_PI", M_PI);
  declare(scope, "M_PI_2", M_PI_2);
  declare(scope, "M_PI_4", M_PI_4);
  declare(scope, "M_1_PI", M_1_PI);
  declare(scope, "M_2_PI", M_2_PI);
  declare(scope, "M_2_SQRTPI", M_2_SQRTPI);
  declare(scope, "M_SQRT2", M_SQRT2);
  declare(scope, "M_SQRT1_2", M_SQRT1_2);
}

}  // namespace

// The groups of constants in the order of their numbers above.
void StaticResources::fillPredefined(std::int32_t deviceCode, double sampleRate, double sampleClock,
                                     std::int32_t tsyncDataShift) {
  declareRateCodes(*this, deviceCode);
  declareQaAndTsync(*this, deviceCode, tsyncDataShift);

  // 7: the sample rate; a KORAX without a configured rate has none.
  if (!std::isnan(sampleRate)) {
    declare(*this, "DEVICE_SAMPLE_RATE", sampleRate);
  } else if (deviceCode != kKorax) {
    declare(*this, "DEVICE_SAMPLE_RATE", sampleClock);
  }

  declareTriggers(*this);
  declareChannelBits(*this, deviceCode);
  declareMathConstants(*this);

  // 14: the boolean words.
  declareConst("true", 1, OperandKind::bool_);
  declareConst("false", 0, OperandKind::bool_);
}

}  // namespace orvane::sequencer
