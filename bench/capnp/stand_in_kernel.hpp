#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::bench {

// A kernel that streams pre-built demodulator sample values as fast as the client takes them,
// on a thread of its own, so that a streaming benchmark measures the client rather than a
// simulation: each subscribed path gets its own stream of `sendValues` batches of
// `valuesPerBatch` values of `bytesPerValue` payload bytes, paced only by flow control: one
// window for the whole link, shared by all streams, as a device fills every subscription from
// one advance (per-stream windows would let a thousand streams queue gigabytes). It answers `listNodes` with all of its
// paths whatever the expression, and `subscribe`; every other call is unimplemented.
//
// What a caller must know: it serves one client on 127.0.0.1 (port `port()`); destroying it
// ends its streams and its thread, so the client should disconnect first.
class StandInKernel {
 public:
  StandInKernel(std::vector<std::string> paths, std::size_t valuesPerBatch, std::size_t bytesPerValue);
  ~StandInKernel();
  StandInKernel(const StandInKernel&) = delete;
  StandInKernel& operator=(const StandInKernel&) = delete;

  std::uint16_t port() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::bench
