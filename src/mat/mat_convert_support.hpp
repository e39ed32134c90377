#pragma once

// Helpers shared by the chunk converters: element rows and matrices gathered from samples, and
// the record structure with its header and status fields. For the converters' sources only.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mat/mat_convert.hpp"
#include "mat/mat_elements.hpp"

namespace orvane::matconvert {


using Fields = std::vector<std::string>;

template <class V>
std::shared_ptr<MATBase> row(std::vector<V> values, int mxClass) {
  const std::size_t n = values.size();
  return std::make_shared<MATArray<V>>(std::string(), 1, n, mxClass, std::move(values));
}

// One member of every sample, gathered column by column into a rows x cols matrix.
template <class V, class T, class Get>
std::vector<V> gather(const std::vector<T>& samples, std::pair<std::size_t, std::size_t> shape, Get get) {
  std::vector<V> values;
  values.reserve(shape.first * shape.second);
  for (std::size_t c = 0; c < shape.second; ++c) {
    for (std::size_t r = 0; r < shape.first; ++r) values.push_back(static_cast<V>(get(samples[r * shape.second + c])));
  }
  return values;
}

template <class V>
std::shared_ptr<MATBase> matrix(std::vector<V> values, std::pair<std::size_t, std::size_t> shape, int mxClass) {
  return std::make_shared<MATArray<V>>(std::string(), shape.first, shape.second, mxClass, std::move(values));
}

// Chunks of at least this many samples are gathered while they are written, not before: a
// large chunk is then never copied whole.
constexpr std::size_t kGatherWhileWriting = 64 * 1024;

// One member of every sample as a rows x cols matrix (column-major over the row-major grid).
template <class V, class T, class Get>
std::shared_ptr<MATBase> field(const std::vector<T>& samples, std::pair<std::size_t, std::size_t> shape, int mxClass,
                               Get get) {
  if (samples.size() < kGatherWhileWriting) return matrix(gather<V>(samples, shape, get), shape, mxClass);
  const std::size_t rows = shape.first;
  const std::size_t cols = shape.second;
  const T* data = samples.data();
  return std::make_shared<MATArray<V>>(std::string(), rows, cols, mxClass,
                                       [data, rows, cols, get](std::size_t first, std::size_t count, V* out) {
                                         if (rows == 1) {
                                           for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<V>(get(data[first + k]));
                                           return;
                                         }
                                         std::size_t c = first / rows;
                                         std::size_t r = first % rows;
                                         for (std::size_t k = 0; k < count; ++k) {
                                           out[k] = static_cast<V>(get(data[r * cols + c]));
                                           if (++r == rows) {
                                             r = 0;
                                             ++c;
                                           }
                                         }
                                       });
}

// A record structure: "header", then the value fields made by `fill`, then "time" when asked.
template <class T, class Fill>
std::shared_ptr<MATBase> recordStruct(const vqDataChunk<T>& chunk, Fields names, bool withTime, Fill fill) {
  if (withTime) names.push_back("time");
  auto result = std::make_shared<MATStruct>(std::string(), 1, 1, names);
  result->setField(0, 0, 0, chunkHeaderToMAT(*chunk.header));
  std::size_t k = 1;
  fill([&](std::shared_ptr<MATBase> value) { result->setField(0, 0, k++, value); });
  if (withTime) result->setField(0, 0, k, continuousTimeToMAT(chunk.continuousTime));
  return result;
}

template <class T>
std::shared_ptr<MATBase> timestamps(const vqDataChunk<T>& chunk, std::pair<std::size_t, std::size_t> shape) {
  return field<std::uint64_t>(chunk.data, shape, mxUINT64_CLASS, [](const T& s) { return s.timestamp; });
}

template <class T, class Get>
std::shared_ptr<MATBase> doubles(const vqDataChunk<T>& chunk, std::pair<std::size_t, std::size_t> shape, Get get) {
  return field<double>(chunk.data, shape, mxDOUBLE_CLASS, get);
}

inline std::shared_ptr<MATBase> bytesRow(const std::string& text) {
  return row(std::vector<std::uint8_t>(text.begin(), text.end()), mxUINT8_CLASS);
}

}  // namespace orvane::matconvert
