#pragma once

// The data acquisition module ("dataAcquisitionModule"): records subscribed instrument
// signals, continuously or around software-trigger events, onto grids of rows and columns.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/daq/grid_cell_buffer.hpp"
#include "modules/daq/grid_filing.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "modules/daq/trigger_settings.hpp"
#include "modules/daq/trv_vector_unpacker.hpp"
#include "modules/daq/vq_trigger.hpp"
#include "device/read_device_type.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"
#include "modules/framework/settings_taken.hpp"
#include "nodes/vq_data_chunk.hpp"
#include "samples/sample_records.hpp"

namespace orvane {

class TimeoutTimer;
class TimeTracker;
template <class T>
class vqData;
namespace detail {
class FFTCalc;
}

// What the module knows of one subscribed signal: the sample field it reads, whether it is a
// spectrum, and the statistics its grid rows carry. Made once by the signal selection and
// only read afterwards.
class DataAcquisitionModuleSigInfo final : public ModuleSigInfo {
 public:
  // 0 plain, 1 complex pair (signalIndex, secondIndex), 2 phase, 3 frequency deviation.
  enum ValueKind : std::int32_t { plain = 0, complexPair = 1, phase = 2, frequencyDeviation = 3 };

  // Adds the signal index, and the second index of a complex pair, unless present.
  void collectFieldIndices(std::vector<std::uint64_t>& fieldIndices) const override;

  std::string signalName;  // as subscribed ("x", "xiy"); empty for internal subscriptions
  bool fft = false;        // a spectrum of the selected value
  bool avg = false;        // rows averaged over the repetitions
  bool pwr = false;        // values squared before averaging
  bool std = false;        // rows carry the standard deviation over the repetitions
  std::int64_t signalIndex = 0;
  std::int64_t secondIndex = 0;
  std::int32_t valueKind = plain;
  std::int32_t complexSelector = 0;  // 0 none, 1 real, 2 imag, 3 abs, 4 phase, 5 filter
};

// The watched filter settings of one demodulator.
struct DemodInfo {
  bool watched = false;  // order, time constant and rate are subscribed by the module
  std::int64_t order = 1;
  double timeConstant = std::nan("");
};

// The data acquisition module. Callers subscribe signal paths ("/dev1/demods/0/sample.x"),
// set "device" and the trigger and grid parameters, execute, and read the results.
//
// A caller must know: a run needs a device, which "device" or the trigger node names (the rule
// is runDevice's table); execute fails until one names a connected device with a finite,
// positive time base and maximum demodulator rate. Settings that depend on each other
// (duration, delay, buffer size and count, columns) are repaired and logged, never refused.
// Everything measured lives on the worker thread; a read swaps trees with it and waits at most
// 8 s. Once per buffer period the frames whose data is complete are cut from the recordings
// onto the grid columns and passed through the spectrum worker ("FFTCalc") into the result
// grids, one node per subscribed signal with one chunk per grid.
class DataAcquisitionModule final : public BasicCoreModule, public SharedMaker<DataAcquisitionModule> {
 public:
  static constexpr const char* kName = "dataAcquisitionModule";

  // Upper bounds of what callers can make the module allocate.
  static constexpr std::uint64_t kMaxCellsPerSignal = std::uint64_t{1} << 25;  // grid/rows × grid/cols
  static constexpr std::uint64_t kMaxBufferCount = 1000;
  static constexpr std::uint64_t kMaxDemodIndex = 255;

  // Bits of the "flags" parameter. Fill and align are not supported: a set bit is logged and
  // ignored. Detect, the sample-loss detection of the recordings, is set again when cleared.
  static constexpr std::int64_t kFlagFill = 0x1;
  static constexpr std::int64_t kFlagAlign = 0x2;
  static constexpr std::int64_t kFlagDetect = 0x8;

  ~DataAcquisitionModule() override;

  // ---- Signal selection

  // The information of the signal `pair` names, or empty when it is refused (the refusal is
  // logged at error or warning severity).
  static std::shared_ptr<DataAcquisitionModuleSigInfo> selectSignal(const PathSignalPair& pair);
  // A record with the name and nothing else, for internal subscriptions.
  static std::shared_ptr<DataAcquisitionModuleSigInfo> makePlainSigInfo(const std::string& name);
  // The record of a signal entry; throws VQException "Signal info missing - check
  // subscription." when it has none.
  static const DataAcquisitionModuleSigInfo& getSigInfo(const SignalSubscription& signal);
  // {true, index} for a demodulator sample path ("/dev2/demods/3/sample"), else {false, 0}.
  // Throws the standard conversion error for an index beyond 64 bits.
  static std::pair<bool, std::uint64_t> demodIndexOfPath(const std::string& path);

  // Samples of subscribed paths the worker has filed into its recording buffers since the
  // module was made: the module's intake, readable from any thread.
  std::uint64_t recordedSamples() const noexcept { return recordedSamples_.load(std::memory_order_relaxed); }

  // ---- Grid cells (worker thread; public for their tests)

  using ResultChunk = vqDataChunk<CoreDouble>;

  // One user signal of a frame on its way into the cells of its grid: the frame's block of the
  // signal's path, the signal's information, the grid's chunk and the cells behind it.
  struct SignalFiling {
    const detail::NodeTrigMetaData& block;
    const DataAcquisitionModuleSigInfo& info;
    ResultChunk& chunk;
    GridCellBuffer& buffer;
    // Cells show their value before their repetitions are complete.
    bool writeIncomplete;
  };

  // Writes `value` as column `column` of chunk row `chunkRow` (placed by `direction`: 0
  // forward, 1 reverse, 2 reverse on odd rows) and adds it to the repetitions of its cell in
  // statistics row `statisticsRow`. NaN counts no repetition. The chunk sample shows the
  // cell's mean (avg), standard deviation (std) or latest value once the cell is complete, or
  // at once with `writeIncomplete`; preview values never accumulate. True when the cell now
  // holds all `repetitions`.
  static bool writeGridCell(const SignalFiling& filing, std::uint64_t chunkRow, std::int32_t direction,
                            std::uint64_t column, std::uint64_t statisticsRow, std::uint64_t repetitions,
                            double value);

  // A spectrum row filed: whether any cell became complete, and the frequency of a column step
  // and of column 0 in hertz.
  struct SpectrumRow {
    bool done = false;
    double columnDelta = 0.0;
    double columnOffset = 0.0;
  };
  // Writes one spectrum row into statistics row `statisticsRow`, negative frequencies first for
  // a complex spectrum, with the signal's complex selector.
  static SpectrumRow copySpectrumRow(const SignalFiling& filing, const SpectrumRequest& request,
                                     std::uint64_t statisticsRow, std::uint64_t repetitions,
                                     DemodFilterResponseCache& filterCache, bool waterfall);

  // The chunk row the cells of grid row `gridRow` are written to: the row itself, whose cells
  // start afresh when they held a complete set of `repetitions`; with `waterfall` always row 0,
  // older rows moved down when a new one begins.
  static std::uint64_t prepareGridRow(const SignalFiling& filing, bool waterfall, std::uint64_t gridRow,
                                      std::uint64_t repetitions);

 private:
  friend class SharedMaker<DataAcquisitionModule>;

  DataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                        const std::string& baseDirectory, const std::string& extraPath);

  void declareParameters();

  // ---- Interface and hooks
  void onStart() override;
  void run() override;
  void doTrigger() override;
  double doProgress() override;
  bool doHasNewData(std::uint64_t& timestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void finishSpecifics() override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> subscribeSpecifics(const PathSignalPair& pair,
                                                                     bool internal) override;
  void unsubscribeSpecifics(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& handler,
                            bool internal) override;
  void resetState() override;
  void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                          LazyDeviceType& deviceType) override;

  // ---- Worker loop
  // 0 an event with data is in the buffer; 1 a vector piece arrived without completing a
  // vector; 2 nothing arrived.
  int receiveEvent(std::int64_t timeoutMs);
  void recordData();
  void processTriggers();
  void scheduleContinuousTriggers();
  void detectSampleStep();
  // Where the frame of an event lies on the grid.
  struct FrameSpan {
    std::int64_t step;      // ticks per column
    double offsetCols;      // the trigger delay in columns
    std::uint64_t first;    // tick of column 0 (not before tick 0)
    std::uint64_t last;     // tick of the last column
  };
  FrameSpan frameSpan(const TriggerEvent& event) const;
  void handleFrame(const TriggerEvent& event, bool preview, std::size_t queueLimit);
  void fillGrids();
  void fileFrame(const detail::TriggerMetaData& frame);
  // The steps of filing a frame: the row it goes to (true when it begins a new grid), each
  // signal's result node, its row of cells, the header of its grid, and the row after the frame.
  struct GridAxis;
  bool startFrameRow(const detail::TriggerMetaData& frame);
  vqData<CoreDouble>* resultNode(const std::string& resultPath, std::size_t history, bool& newGrid);
  GridAxis fileTimeRow(const SignalFiling& s, const std::vector<std::uint64_t>& fieldIndices,
                       const detail::TriggerMetaData& frame);
  GridAxis fileSpectrumRow(const SignalFiling& s, const SpectrumRequest& request);
  std::shared_ptr<ChunkHeader> makeGridHeader(std::uint64_t frameStart, const DataAcquisitionModuleSigInfo& info,
                                              std::uint64_t cols, std::int32_t window);
  void updateGridHeader(vqData<CoreDouble>& node, const SignalFiling& s, const GridAxis& axis, bool partial);
  void endFrameRow(bool partial, std::uint64_t frameStart);
  bool completeGrid(std::uint64_t timestamp, bool finished);
  void handOver();
  void clearResults(std::size_t chunkCount);
  void createRecordingBuffer(const std::string& path, std::uint32_t valueType, bool prime);
  void updateNewestTimestamp(VqNode& buffer);
  void reactToWatchedValue(const std::string& path);
  void runTrigger(const std::string& path);
  void subscribeTriggerLowPass();
  void transferTriggerSettings();
  // The module's own subscription of the trigger node `nodePath`; on failure nothing of it is
  // left (unless it is the `previous` node, whose subscription stays).
  void subscribeTriggerNode(const std::string& nodePath, const std::string& previous);
  void fitColumnsToSpectrum();
  void checkDevice() const;
  // What decides the device of a run: the caller's sets of "device" and "triggernode" as the
  // worker has applied them, and the device in force.
  struct DeviceChoices {
    std::string callerDevice;  // the caller's last "device": "" when never set or set to "" (withdrawn)
    std::string nodeDevice;    // the device the trigger node names: "" when never set, cleared or naming none
    bool nodeLater = false;    // the caller's last set of the node came after the last of "device"
    std::string inForce;       // what "device" reads: the device the last run took, or the caller's since
  };
  // The device of a run, for every way a caller chooses or withdraws one:
  //
  //   caller's "device"     trigger node            set last    the run's device
  //   set, X                set, on device N        node        N
  //   set, X                set, on device N        "device"    X
  //   set, X                never set or cleared    -           X
  //   never set or ""       set, on device N        -           N
  //   never set or ""       never set or cleared    -           the device in force, "" for none
  //
  // A set counts even when it repeats the value in force. A cleared node withdraws its choice,
  // and "device" set to "" withdraws the caller's alike: the other choice stands. "device" set to
  // "" also leaves no device in force until a run takes one.
  //
  // A run (an execute, "enable" set to 1, or a restart while recording) then reads its device of
  // the server afresh, whoever chose it. It is refused when the device is "" ("... must name a
  // connected device ...") or the server no longer has it ("Device 'X' cannot be read: ...
  // Device not found ..."), fresh, finished or recording alike, and the module stays as it was:
  // the device in force stays, a finished module stays finished and disabled, a recording goes on
  // with the node and device it had (also where the module restarts itself, on a watched
  // setting's change).
  static std::string runDevice(const DeviceChoices& choices);

  // runDevice over the caller's sets as the worker has applied them.
  std::string chosenDevice() const;
  // The device in force: "device" and what its change read of the instrument.
  struct DeviceInForce {
    std::string device;
    DeviceType type;
    DeviceFamily family;
    double timeBase;
  };
  DeviceInForce deviceInForce();
  // Reads device `serial` of the instrument (type, family, time base, maximum demodulator rate)
  // and checks it; throws, naming the device, when it is ill formed, unusable or not connected.
  DeviceInForce readDevice(const std::string& serial);
  // Puts `device` in force ("device" and what was read of the instrument), without reading the
  // instrument again.
  void putInForce(const DeviceInForce& device);
  // What the device's change read of the instrument, put in force.
  void putDeviceInForce(const DeviceType& type, DeviceFamily family, double timeBase);
  std::string lowpassPath() const;

  // ---- Rules
  void adjustDurationToColumns();
  void updateBufferForDuration();
  void readjustDelayAndDuration();
  void forceDemodulatorRates();
  void applyAutoBandwidth();
  void resizeBufferHistory();
  std::uint64_t columnMaximum() const;
  std::uint32_t boundColumns(std::uint64_t cols) const;

  // ---- Change reactions
  void onChangeDevice();
  void onTriggerNode();
  void onEnable();
  void onFlags();
  void onEndless();
  void onForceTrigger();
  void onFftAbsolute();
  void onFftWindow();
  void onGridDirection();
  void onGridMode();
  void onGridCols();
  void onGridRows();
  void onGridRepetitions();
  void onRowRepetitionOrWaterfall();
  void onSpectrumEnable();
  void onFrequencySpan();
  void onAutoBandwidth();
  void onOverlapped();
  void onHysteresis();

  // ---- Settings
  double bufferSize_ = 1.0;
  const double minimumBufferSize_ = 0.1;
  double refreshRate_ = 5.0;
  std::uint64_t bufferCount_ = 2;
  std::int32_t recordFlags_ = kFlagDetect;
  DeviceFamily deviceFamily_ = DeviceFamily::VRN;  // until a device is set
  DeviceType deviceType_;
  double timeBase_ = 0.0;
  bool forceTrigger_ = false;
  bool awgControl_ = false;
  bool preview_ = false;
  bool fftAbsolute_ = false;
  std::int32_t fftWindow_ = 1;
  bool spectrumEnable_ = false;
  double frequencySpan_ = 13000.0;
  bool autoBandwidth_ = false;
  bool overlapped_ = true;
  bool waterfall_ = false;
  bool overwrite_ = false;
  bool enable_ = false;
  bool endless_ = false;
  std::string device_;
  TriggerSettings triggerSettings_{0};

  // ---- Run state (worker thread)
  std::unique_ptr<VQEvent> event_;
  TrvVectorUnpacker unpacker_;
  std::shared_ptr<TimeTracker> timeTracker_;
  std::unique_ptr<TimeoutTimer> receiveTimer_;
  CoreNodeTree recordings_;
  CoreNodeTree results_;  // one grid node per subscribed signal (the base's result tree serves the cursor)
  CoreNodeTree transferTree_;
  std::map<std::string, std::shared_ptr<vqTrigger>> triggers_;
  std::deque<TriggerEvent> triggerEvents_;
  std::vector<std::uint64_t> processingTimes_;
  std::size_t processingIndex_ = 0;
  GridCellBuffers gridBuffers_;
  std::map<std::string, std::vector<DemodInfo>> demodInfos_;
  std::uint64_t newestTimestamp_ = 1;
  // A forced trigger asked for: set by the caller's trigger() on its own thread, or by the
  // "forcetrigger" callback; taken by the worker.
  std::atomic<bool> forcePending_{false};
  bool triggered_ = false;
  std::uint64_t currentRow_ = 0;
  bool rowDone_ = true;
  std::uint64_t framesInGrid_ = 0;
  std::uint64_t gridCount_ = 0;
  std::uint64_t completedGrids_ = 0;
  double progress_ = 0.0;
  // Written by the worker, read by `hasNewData` on the caller's thread.
  std::atomic<std::uint64_t> lastFilledTimestamp_{0};
  bool stepKnown_ = false;
  std::uint64_t sampleStep_ = 0;
  bool continuousStarted_ = false;
  std::uint64_t lastPseudoTrigger_ = 0;
  // The recordings hold the samples after this tick: the processing time of the buffer period
  // whose chunk the last shift let go.
  std::uint64_t heldSince_ = 0;
  // newestTimestamp_ and the samples recorded at the last once-per-period pass
  std::uint64_t newestAtPass_ = 1;
  std::uint64_t samplesAtPass_ = 0;
  std::int64_t passStart_ = 0;
  std::int64_t previousDeadline_ = 0;
  std::int64_t bufferDeadline_ = 0;
  double passFactor_ = 1.0;
  bool settingsTransferActive_ = false;
  // The caller's choices of a device, numbered in the order the worker applied them: the value
  // of the caller's last set of "device", and when it and the last set of "triggernode" came.
  // The module writes "device" itself (the node's device, or the one in force back after a
  // refusal), so the caller's own value is kept apart from it.
  std::uint64_t choices_ = 0;
  std::string callerDevice_;
  std::uint64_t deviceChosenAt_ = 0;
  std::uint64_t nodeChosenAt_ = 0;
  // The caller's sets of "findlevel" when the level search under way began (levelSearchTaken_):
  // its end sets "findlevel" back to 0 only where the caller has not asked again meanwhile.
  SettingsTaken levelSearch_;
  bool levelSearchTaken_ = false;
  std::uint64_t readyFrames_ = 0;  // trigger events whose data is complete, counted until filed
  std::atomic<std::uint64_t> recordedSamples_{0};
  std::uint64_t continuousStep_ = 0;
  detail::MetaDataQueues queues_;
  std::shared_ptr<detail::FFTCalc> fftCalc_;
  std::shared_ptr<DemodFilterResponseCache> filterCache_;
  LazyDeviceType saveDeviceType_{DeviceType()};  // the device type the saves record
  std::mutex deviceTypeMutex_;  // deviceType_ for chunk saves, which run on callers' threads

  // The seven save parameters and the background saver; made before the module's own parameters.
  ModuleSave saver_;

  // ---- Parameters, in the order of the parameter table
  std::shared_ptr<ModuleParamInt> enableParam_;
  std::shared_ptr<ModuleParamDouble> bufferSizeParam_;
  std::shared_ptr<ModuleParamInt> bufferCountParam_;
  std::shared_ptr<ModuleParamDouble> refreshRateParam_;
  std::shared_ptr<ModuleParamInt> flagsParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamInt> historyLengthParam_;
  std::shared_ptr<ModuleParamInt> endlessParam_;
  std::shared_ptr<ModuleParamInt> triggeredParam_;
  std::shared_ptr<ModuleParamInt> forceTriggerParam_;
  std::shared_ptr<ModuleParamInt> awgControlParam_;
  std::shared_ptr<ModuleParamInt> previewParam_;
  std::shared_ptr<ModuleParamInt> fftAbsoluteParam_;
  std::shared_ptr<ModuleParamInt> fftWindowParam_;
  std::shared_ptr<ModuleParamInt> spectrumEnableParam_;
  std::shared_ptr<ModuleParamDouble> frequencySpanParam_;
  std::shared_ptr<ModuleParamInt> autoBandwidthParam_;
  std::shared_ptr<ModuleParamInt> overlappedParam_;
  std::shared_ptr<ModuleParamString> triggerNodeParam_;
  std::shared_ptr<ModuleParamInt> typeParam_;
  std::shared_ptr<ModuleParamInt> edgeParam_;
  std::shared_ptr<ModuleParamInt> countParam_;
  std::shared_ptr<ModuleParamDouble> levelParam_;
  std::shared_ptr<ModuleParamDouble> hysteresisParam_;
  std::shared_ptr<ModuleParamInt> findLevelParam_;
  std::shared_ptr<ModuleParamInt> holdoffCountParam_;
  std::shared_ptr<ModuleParamDouble> holdoffTimeParam_;
  std::shared_ptr<ModuleParamDouble> delayParam_;
  std::shared_ptr<ModuleParamDouble> durationParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamInt> bitsParam_;
  std::shared_ptr<ModuleParamInt> bitMaskParam_;
  std::shared_ptr<ModuleParamDouble> pulseMinParam_;
  std::shared_ptr<ModuleParamDouble> pulseMaxParam_;
  std::shared_ptr<ModuleParamInt> eventCountModeParam_;
  std::shared_ptr<ModuleParamInt> gridModeParam_;
  std::shared_ptr<ModuleParamInt> gridColsParam_;
  std::shared_ptr<ModuleParamInt> gridRowsParam_;
  std::shared_ptr<ModuleParamInt> gridRepetitionsParam_;
  std::shared_ptr<ModuleParamInt> rowRepetitionParam_;
  std::shared_ptr<ModuleParamInt> gridDirectionParam_;
  std::shared_ptr<ModuleParamInt> waterfallParam_;
  std::shared_ptr<ModuleParamInt> overwriteParam_;
};

}  // namespace orvane
