#pragma once

// The frequency sweeper module ("sweep"): steps one device node over a grid of values and
// reduces the samples of every subscribed demodulator and impedance node to one point per
// value, delivered as one sweeper wave per node.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"
#include "samples/module_waves.hpp"

namespace orvane {

class LazyDeviceType;
template <class T>
class vqData;
struct VQEvent;

// The sweeper. Its worker thread measures one point per step, so sets, finishes and reads are
// served between points. A sweep goes:
// - execute (`resetState`): checks device and grid node, builds the grid, reads the filter of
//   every subscribed demodulator, and starts a new result chunk per node;
// - per point: sets "/<device>/<gridnode>" to the grid value and waits for the set to be
//   confirmed; every sample that arrives up to then belongs to the previous value. The point
//   settles for max("settling/time", max(filter settling factor of "settling/inaccuracy",
//   "settling/tc") × tc) seconds of device time after the newest sample seen, then takes, per
//   node, at least "averaging/sample" samples spanning max("averaging/time",
//   "averaging/tc" × tc) seconds. tc and the filter order are the largest of the subscribed
//   demodulators';
// - after "loopcount" sweeps (0 or "endless": until finish) the module is finished.
//
// Its results are saved through "save/..." (file name "sweep", module label "sweeper"); a
// caller's saveNodes with an autosave mode saves single sweeps as they finish.
//
// A caller must know: a failure during a sweep (the device went away, samples stopped) is
// logged at error severity and ends the sweep; the points measured so far stay readable, the
// others are NaN, and the module keeps serving. Only demodulator sample nodes
// (".../demods/N/sample") and impedance sample nodes (".../imps/N/sample") are accepted as
// subscriptions. The bandwidth is left as the device has it: "bandwidthcontrol",
// "omegasuppression", "scan", "awgcontrol", "sincfilter" and "filtermode" are stored, and a
// value other than their default is reported at execute as having no effect.
class Sweeper final : public BasicCoreModule, public SharedMaker<Sweeper> {
 public:
  static constexpr const char* kModuleName = "sweep";

  // `session` must outlive the module; `baseDirectory` empty selects the user data folder.
  Sweeper(threading::ExceptionCarrier& carrier, ClientSession& session, std::string baseDirectory,
          std::string extraPath);
  ~Sweeper() override;

 private:
  friend class SharedMaker<Sweeper>;
  struct NodeState;
  struct Results;
  struct Settings;
  enum class Phase { idle, setValue, collect };

  void onStart() override;
  void run() override;
  double doProgress() override;
  bool doHasNewData(std::uint64_t& timestamp) override;
  void resetState() override;
  void finishSpecifics() override;
  void readSpecifics(CoreNodeTree& tree) override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> subscribeSpecifics(const PathSignalPair& pair,
                                                                     bool internal) override;
  void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                          LazyDeviceType& deviceType) override;

  // The result series of every node under its path, sharing the series; under the results lock.
  CoreNodeTree resultTree() const;

  // One step of a running sweep: the set of the next value, or the collection of its samples.
  void step();
  void setValue();
  // Takes the samples that arrive, until the point is complete or a request waits.
  void collect();
  // Takes the samples of one event: into the statistics when `measure`, else only their time.
  void takeEvent(const VQEvent& event, bool measure);
  bool pointComplete() const;
  // Writes the finished point into every node's wave and moves to the next one.
  void storePoint();
  // Logs why the sweep cannot go on and ends it.
  void abortSweep(const std::string& reason);
  // Whether a caller waits for the worker (a set, a locked operation, a stop).
  bool requestWaiting();
  // Reads and drops what the session delivers while no sweep runs.
  void drainIdle();
  // Drops subscription records of nodes the module refused.
  void dropRefusedRecords();
  // Logs the settings that have no effect in this sweeper.
  void warnIneffectiveSettings() const;
  // A new chunk with an empty wave per node; under the results lock.
  void startChunks();
  // Marks the last chunk of every node finished; under the results lock.
  void finishChunks();
  void onClearHistory();
  void updateRemainingTime();

  std::unique_ptr<Settings> settings_;
  std::unique_ptr<Results> results_;
  // The type of the swept device, for the files saved; read at execute. Under the results lock.
  std::unique_ptr<LazyDeviceType> deviceType_;
  ModuleSave saving_;
  std::shared_ptr<ModuleParamDouble> remainingTime_;
  std::shared_ptr<ModuleParamInt> clearHistory_;
  // ---- Measurement state, worker thread. What readers see (grid, nodes, counters, phase) changes
  // under the results lock.
  std::vector<double> grid_;
  std::vector<std::unique_ptr<NodeState>> nodes_;
  std::string gridPath_;
  Phase phase_ = Phase::idle;
  std::size_t point_ = 0;       // row of the point being measured
  std::uint64_t loops_ = 1;     // sweeps to run; 0 without end
  std::uint64_t loop_ = 0;      // sweeps completed in this run
  std::uint64_t pointsDone_ = 0;
  std::uint64_t chunkKey_ = 0;
  double timeBase_ = 0;         // device seconds per tick
  double tc_ = 0;               // largest demodulator time constant, s
  std::int64_t order_ = 1;      // filter order of that demodulator
  double settleSeconds_ = 0;
  double averageSeconds_ = 0;
  std::uint64_t setTimestamp_ = 0;     // newest sample tick seen when the value was confirmed
  std::uint64_t settleTimestamp_ = 0;  // samples above this tick count
  std::uint64_t newestTimestamp_ = 0;  // newest sample tick seen at all
  std::atomic<std::uint64_t> lastPointTimestamp_{0};
  bool refusedSeen_ = false;
  std::chrono::steady_clock::time_point pointStarted_;
  std::chrono::steady_clock::time_point sweepStarted_;
  std::unique_ptr<VQEvent> event_;
};

}  // namespace orvane
