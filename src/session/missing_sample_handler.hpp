#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "nodes/continuous_time.hpp"
#include "nodes/sample_loss_detector.hpp"

namespace orvane {

class NodeData;
class AsyncRequestTracker;

namespace detail {

// Keeps, per node path, the sample-loss status of the demodulator data a session polls and
// checks every poll's data for gaps. What a caller must know: once loss was seen on a path,
// every later poll of it with the throw flag throws again, until the path is forgotten.
class MissingSampleHandler {
 public:
  // The per-path record.
  struct Entry {
    ContinuousTime status;
    // TRV demodulator blocks: the first timestamp the next block must have.
    std::uint64_t nextFirst = 0;
    bool nextFirstValid = false;
    // Demodulator samples: the previous block's last timestamp.
    SampleLossDetector detector;
  };

  MissingSampleHandler();

  // Sets the path's settings from the poll flags (1 fill, 4 throw, 8 detect), checks the data
  // and returns the path's status record, which the conversion copies into the node. Throws
  // `ApiSampleLossException` "Sample loss in '<path>' detected." under the throw flag once
  // loss was seen.
  const ContinuousTime& process(NodeData& data, std::uint32_t flags);
  // The same for a record kept by the caller (the record of `data`'s path).
  static const ContinuousTime& process(Entry& entry, NodeData& data, std::uint32_t flags);

  void forget(const std::string& path) { entries_.erase(path); }
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  // The standard string hash: the map then keeps each entry's hash code, so that a lookup
  // among a thousand paths hashes the path once instead of again for every entry it passes.
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace detail

// Matches the asynchronous replies (value type 50) in polled data with the tracker's
// requests; logs unknown tags, mismatching commands and error replies at error severity and
// removes every matched request. Other data is ignored.
void handleAsyncReplies(NodeData& data, AsyncRequestTracker& tracker);

}  // namespace orvane
