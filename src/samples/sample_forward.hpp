#pragma once

// Declarations of the sample, wave and vector records that node series hold, for headers that
// name them without needing their layout.

namespace orvane {

struct CoreAdvisorWave;
struct CoreAsyncReply;
struct CoreAuxInSample;
struct CoreComplex;
struct CoreCounterSample;
struct CoreDemodSample;
struct CoreDioSample;
struct CoreDouble;
struct CoreImpedanceSample;
struct CoreInteger;
struct CorePwaWave;
struct CoreScopeWave;
struct CoreSpectrumWave;
struct CoreString;
struct CoreSweeperWave;
struct CoreTreeChange;
struct CoreTriggerSample;
struct CoreVectorData;
struct TrvDemodulatorVectorData;
struct TrvResultLoggerVectorData;
struct TrvScopeVectorData;
struct TrvWaveformVectorData;

}  // namespace orvane
