#pragma once

#include <compare>
#include <cstddef>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace orvane::broker {

// The identity of one data-server kernel: the 16-byte uid its orchestrator names. Ordered by
// its bytes taken as unsigned values, first to last; the broker lists kernels in that order.
struct KernelUid {
  boost::uuids::uuid value{};

  friend bool operator==(const KernelUid&, const KernelUid&) = default;
  friend std::strong_ordering operator<=>(const KernelUid& a, const KernelUid& b) {
    for (std::size_t i = 0; i < a.value.size(); ++i) {
      if (a.value.data[i] != b.value.data[i]) return a.value.data[i] <=> b.value.data[i];
    }
    return std::strong_ordering::equal;
  }

  // 36 lower-case hexadecimal characters in groups of 8, 4, 4, 4 and 12.
  std::string toString() const;
};

}  // namespace orvane::broker
