#pragma once

// The quantum-analyzer result module: keeps the result vectors that quantum-analyzer
// instruments publish as a history of entries, with an I/Q correction of complex data.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_type.hpp"
#include "device/read_device_type.hpp"
#include "foundation/shared_maker.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"
#include "modules/quantum_analyzer/iq_correction.hpp"
#include "nodes/chunk_header.hpp"

namespace orvane {

class TimeTracker;
struct VQEvent;

// Collects vector results (value type 67, and 70 from result loggers) of the subscribed
// nodes while executing: every vector newer than the last one accepted from its path starts
// an entry of that path's history, holding the vector as corrected. Changing a correction
// parameter re-corrects the newest vector of every path and appends it to the path's open
// entry, so an entry's last vector is always the current view.
//
// A caller must know: a read while executing hands over the finished entries and a copy of
// each path's open entry, which stays; a read while finished hands over the whole history.
// "historylength" bounds the entries kept per path (0 keeps one); the oldest go first. The
// history is saved through the common save parameters ("save/save", "save/saveonread").
// Made only through the module factory (type name "quantumAnalyzerModule").
class QuantumAnalyzerModule final : public BasicCoreModule, public SharedMaker<QuantumAnalyzerModule> {
 public:
  static constexpr const char* kModuleName = "quantumAnalyzerModule";

  ~QuantumAnalyzerModule() override;

 private:
  friend class SharedMaker<QuantumAnalyzerModule>;

  QuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                        const std::string& baseDirectory, const std::string& extraPath);

  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doHasNewData(std::uint64_t& timestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> subscribeSpecifics(const PathSignalPair& pair,
                                                                     bool internal) override;
  void resetState() override;
  void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                          LazyDeviceType& deviceType) override;

  // Appends the vector of the polled event to its input node; true when it was accepted as
  // new (newer than the last vector accepted from its path).
  bool acceptEvent();
  // Brings every path's history up to date with its newest input vector.
  void updateHistory();
  void updateHistoryOf(const std::string& path, const VqNode& input);
  // The header of a new entry, copied from the template, which is refreshed every 0.1 s.
  std::shared_ptr<ChunkHeader> entryHeader();
  // The read, on the worker thread: fills the hand-over tree.
  void performRead();
  // The node of `path` in `tree`, made empty (with the path's time base) when missing.
  std::shared_ptr<VqNode> findOrCreate(CoreNodeTree& tree, const std::string& path);
  void onCorrectionChanged() { ++dataGeneration_; }
  void onClearHistory();
  IqCorrection correction() const;

  // Parameter values; the correction's are bound, history length and clear flag are the
  // base's members.
  double shiftI_ = 0.0;
  double shiftQ_ = 0.0;
  double rotation_ = 0.0;
  double scalingI_ = 1.0;
  double scalingQ_ = 1.0;
  std::shared_ptr<ModuleParamInt> historyLengthParam_, clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> shiftIParam_, shiftQParam_, rotationParam_, scalingIParam_, scalingQParam_;

  std::shared_ptr<TimeTracker> timeTracker_;
  std::unique_ptr<VQEvent> event_;  // the buffer every poll fills (4 MiB: on the heap)
  CoreNodeTree input_;              // the newest vector of every path
  CoreNodeTree history_;            // one chunk per entry; reads and saves take from here
  std::uint64_t dataGeneration_ = 0;       // accepted vectors and correction changes
  std::uint64_t processedGeneration_ = 0;  // the generation the history reflects
  std::atomic<bool> newEntries_{false};
  std::map<std::string, std::uint64_t> acceptedTimestamps_;  // newest accepted, per path
  std::atomic<std::uint64_t> latestAccepted_{0};            // newest accepted of any path
  ChunkHeader headerTemplate_;
  std::vector<std::string> pendingPaths_;  // for the one current-value request
  bool initialGet_ = true;
  // The type of the device of the last subscribed path: set by the worker, copied by chunk
  // saves on the caller's thread.
  LazyDeviceType deviceType_{DeviceType()};
  std::mutex deviceTypeMutex_;

  // Reads hand their tree over through `readOutput_`, which the module owns, so a read that
  // timed out and is served later never writes into a caller's tree that is gone.
  LockedOperation<void*> readOperation_{"read"};
  CoreNodeTree readOutput_;
  bool readCollected_ = true;  // the last served read's tree reached its caller

  // Saving of the history (save/...); last, so its queued saves are written before the rest
  // of the module goes.
  ModuleSave save_;
};

}  // namespace orvane
