#pragma once

#include <string>
#include <vector>

#include "simserver/kernel_feed.hpp"
#include "simserver/node_tree.hpp"

namespace orvane::sim {

// The feed items that carry samples of the demodulator stream node `node` at `path`, in the
// form the binary-message side sends them, as vector data: a stream configured as vectors
// goes as TRV demodulator vectors (value type 72, a new vector wherever the timestamps jump),
// any other as 64-byte demodulator sample records (value type 3, bytes) of at most 8192
// samples per item. Each item is stamped with its last sample's timestamp. `samples` is
// oldest first; none gives no items.
std::vector<KernelFeed::Item> demodSampleItems(const std::string& path, const SimNode& node,
                                               const std::vector<DemodSample>& samples);

}  // namespace orvane::sim
