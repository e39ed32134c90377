#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "samples/vector_data.hpp"

namespace orvane {

class ClientSession;
struct VQEvent;

// Turns the demodulator vectors of TRV-family instruments, which arrive as vector pieces
// (value type 72), into ordinary demodulator-sample events (value type 3) of at most 65536
// samples, so that recording and triggering see the same data as from other instruments.
//
// A caller must know: `take` writes straight into the event it is given, one block per call,
// and a complete vector waits until all its samples have been taken; pieces of a transfer
// that never completes are held until their path is `remove`d or the unpacker `clear`ed. The
// session must outlive the unpacker. Worker thread only.
class TrvVectorUnpacker {
 public:
  // Samples of one block: 65536 records of 64 bytes fill the event's value area exactly.
  static constexpr std::uint64_t kBlockSamples = 65536;

  explicit TrvVectorUnpacker(ClientSession& session);

  // Adds one polled event: every path gets an entry; a vector piece joins the transfer of its
  // path, and a completed vector gets its timestamp step from the session. Errors of the
  // assembly and of the step pass through.
  void feed(const VQEvent& event);

  // Overwrites `event` with the next block of the first complete vector and returns true;
  // false (and `event` unchanged) when no vector is complete.
  bool take(VQEvent& event);

  // Empties `event` and returns true when it is a vector piece (value type 72).
  static bool consumeVectorPiece(VQEvent& event);

  // Forgets the entries of `path`, compared ignoring ASCII case; the number forgotten.
  std::size_t remove(const std::string& path);
  void clear() { entries_.clear(); }

  // Vectors held for `path` (any letter case; complete and in assembly): 0 without an entry.
  std::size_t vectorCount(const std::string& path) const;

 private:
  struct Entry {
    std::deque<TrvDemodulatorVectorData> vectors{1};  // the back one is being assembled
    std::uint64_t emitted = 0;                        // samples of the front vector handed out
  };

  std::unordered_map<std::string, Entry> entries_;
  ClientSession* session_;
};

}  // namespace orvane
