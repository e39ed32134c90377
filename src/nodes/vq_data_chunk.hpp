#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <vector>

#include "nodes/chunk_header.hpp"
#include "nodes/continuous_time.hpp"

namespace orvane {

struct CoreSpectrumWave;

namespace detail {
// Writes the debug record of a chunk whose sample storage is cut down.
void logBufferShrinking(size_t capacity, size_t target);
}  // namespace detail

// One run of samples of a node series, with its status record and its shared header. Chunks
// live in `std::shared_ptr` and may pass from node to node; every chunk the node model makes
// has a header. A copy is deep: same status record, copies of the samples (vector values
// share their payload buffers, as their own copies do) and a new header with the same field
// values.
template <class T>
class vqDataChunk {
 public:
  // Default status record, no samples, a new default header.
  vqDataChunk() : header(std::make_shared<ChunkHeader>()) {}

  vqDataChunk(const vqDataChunk& other)
      : continuousTime(other.continuousTime),
        data(other.data),
        header(other.header ? std::make_shared<ChunkHeader>(*other.header) : std::make_shared<ChunkHeader>()) {}

  vqDataChunk& operator=(const vqDataChunk&) = delete;

  // Empties the chunk for reuse: the samples go (their storage stays), the status record is
  // reset to default and the header pointer gets a new default header; the old header is
  // only released, so other holders keep it unchanged.
  void clear() {
    data.clear();
    continuousTime = ContinuousTime{};
    header = std::make_shared<ChunkHeader>();
  }

  // Gives storage back when it is far larger than `n` samples: when the capacity exceeds 2n
  // and n exceeds 20, the storage is cut to the present samples and then grown to hold n.
  void shrink(size_t n) {
    const size_t capacity = data.capacity();
    if (2 * n >= capacity || n <= 20) return;
    detail::logBufferShrinking(capacity, n);
    std::vector<T>(data).swap(data);
    if (data.capacity() < n) data.reserve(n);
  }

  // Gives the chunk exactly `n` samples; new ones are default values.
  void resize(size_t n) { data.resize(n); }

  // Appends a copy of a spectrum; the zoom-FFT module fills its result chunks this way.
  void pushBack(const T& wave)
    requires std::same_as<T, CoreSpectrumWave>
  {
    data.push_back(wave);
  }

  // Number of samples.
  size_t size() const { return data.size(); }

  ContinuousTime continuousTime;
  std::vector<T> data;
  std::shared_ptr<ChunkHeader> header;
};

}  // namespace orvane
