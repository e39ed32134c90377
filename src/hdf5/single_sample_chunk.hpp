#pragma once

#include "nodes/vq_data_chunk.hpp"

namespace orvane {

// A chunk holding exactly one sample, a copy of `sample`, with a default status record and a
// new default header: how the writer stores a node's latest value.
template <class T>
vqDataChunk<T> makeSingleSampleChunk(const T& sample) {
  vqDataChunk<T> chunk;
  chunk.data.push_back(sample);
  return chunk;
}

}  // namespace orvane
