#include "simserver/kernel_samples.hpp"

#include <algorithm>
#include <span>

namespace orvane::sim {

namespace {

// Samples per item of sample records: the binary-message side's samples per value message.
constexpr std::size_t kRecordSamplesPerItem = 8192;
// The vector element type of the sample records (uint8) and of TRV elements (64-bit).
constexpr std::uint8_t kByteElements = 0;
constexpr std::uint8_t kWideElements = 3;

}  // namespace

std::vector<KernelFeed::Item> demodSampleItems(const std::string& path, const SimNode& node,
                                               const std::vector<DemodSample>& samples) {
  std::vector<KernelFeed::Item> items;
  if (samples.empty()) return items;
  const std::span<const DemodSample> all(samples);
  if (node.stream && node.stream->settings().vector) {
    for (const auto run : trvDemodRuns(all, node.stream->ticksPerSample())) {
      items.push_back({path, run.back().timestamp, VectorValue{kWideElements, trvDemodVectorData(run)},
                       value_type::trvDemodVector, trvDemodExtraHeaderInfo});
    }
    return items;
  }
  for (std::size_t start = 0; start < all.size(); start += kRecordSamplesPerItem) {
    const auto run = all.subspan(start, std::min(kRecordSamplesPerItem, all.size() - start));
    items.push_back({path, run.back().timestamp, VectorValue{kByteElements, demodSampleRecords(run)},
                     value_type::demodSample, 0});
  }
  return items;
}

}  // namespace orvane::sim
