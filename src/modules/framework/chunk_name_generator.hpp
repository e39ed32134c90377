#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// Gives every new history entry of a module a short readable name: a running number of three
// digits and the local time of day with four fractional digits, "007 14:03:59.1234".
//
// A caller must know: a name stands for a key (a time stamp or the entry itself), so asking
// again with the key of the previous call gives the same name; any other key, 0 included,
// gives a new name. The number wraps from 999 to 000. Not thread-safe: a module calls it from
// its worker thread only.
class ChunkNameGenerator {
 public:
  // The name of the entry `key` stands for.
  std::string nextName(std::uint64_t key);

 private:
  int count_ = 0;
  std::optional<std::uint64_t> lastKey_;
  std::string lastName_;
};

}  // namespace orvane
