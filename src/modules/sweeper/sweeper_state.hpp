#pragma once

// The sweeper's settings and per-node measurement state, shared by its source files only.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "modules/sweeper/sweeper.hpp"
#include "nodes/vq_data.hpp"
#include "samples/module_waves.hpp"

namespace orvane {

// The members the sweep parameters are bound to; written on the worker thread when a set is
// applied. The defaults are the parameters' defaults.
struct Sweeper::Settings {
  std::string device;
  std::string gridNode = "oscs/0/freq";
  bool awgControl = false;
  double start = 1e3;
  double stop = 1e6;
  std::int64_t sampleCount = 100;
  bool endless = false;
  std::int64_t averagingSamples = 1;
  double averagingTc = 0.0;
  double averagingTime = 0.0;
  double settlingTime = 0.0;
  double settlingInaccuracy = 1e-3;
  double settlingTc = 0.0;
  std::int64_t bandwidthControl = 0;  // manual: the device's bandwidth is kept
  bool bandwidthOverlap = false;
  double bandwidth = 1000.0;
  std::int64_t order = 4;
  double maxBandwidth = 1.25e6;
  double omegaSuppression = 40.0;
  std::int64_t loopCount = 1;
  bool phaseUnwrap = false;
  bool sincFilter = false;
  std::int64_t filterMode = 1;  // advanced: the settling and averaging parameters decide
  std::int64_t scan = 0;        // sequential
  std::int64_t xMapping = 0;    // linear
  std::uint64_t historyLength = 100;
  bool clearHistory = false;
};

// One subscribed node: the statistics of the point being measured and the node's sweeps.
struct Sweeper::NodeState {
  NodeState(std::string nodePath, bool isImpedance, bool unwrapPhase)
      : path(std::move(nodePath)),
        impedance(isImpedance),
        statistics(isImpedance ? SweeperPointStatistics(ImpedanceSampleStatistics(unwrapPhase))
                               : SweeperPointStatistics(DemodSampleStatistics(unwrapPhase))),
        unwrap(unwrapPhase) {}

  // Empties the statistics for the next point.
  void startPoint() {
    statistics = impedance ? SweeperPointStatistics(ImpedanceSampleStatistics(unwrap))
                           : SweeperPointStatistics(DemodSampleStatistics(unwrap));
    taken = 0;
    firstTimestamp = 0;
    lastTimestamp = 0;
  }

  std::string path;  // lower case
  bool impedance;
  SweeperPointStatistics statistics;
  bool unwrap;
  std::uint64_t taken = 0;           // samples of this point
  std::uint64_t firstTimestamp = 0;  // of the first sample of this point
  std::uint64_t lastTimestamp = 0;
  // One chunk per sweep, each holding one wave; the last one is filled.
  std::shared_ptr<vqData<CoreSweeperWave>> result;
};

// Guards the state that readers on other threads see.
struct Sweeper::Results {
  std::mutex mutex;
};

}  // namespace orvane
