#pragma once

#include <cstddef>

namespace orvane::threading {

// The unit in which processors hand memory between their caches. Data that one thread writes
// often is kept off the lines that another thread reads, or every write takes the line away
// from the reader. A fixed figure rather than the standard library's interference size,
// whose value may differ between compilers and their options and so between the libraries
// that lay out the same class.
inline constexpr std::size_t kCacheLineBytes = 64;

}  // namespace orvane::threading
