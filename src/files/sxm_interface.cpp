#include "files/sxm_interface.hpp"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>

#include "foundation/logging.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

const std::vector<detail::SxmChannel> kDemodChannels = {
    {"auxin0", "V"}, {"auxin1", "V"}, {"freq", "Hz"}, {"phase", "deg"},
    {"phi", "deg"},  {"r", "-"},      {"x", "-"},     {"y", "-"},
};
const std::vector<detail::SxmChannel> kImpedanceChannels = {
    {"freq", "Hz"},   {"phase", "deg"}, {"real", "ohm"}, {"image", "ohm"}, {"abs", "ohm"},
    {"phi", "deg"},   {"param0", "-"},  {"param1", "-"}, {"drive", "-"},   {"bias", "-"},
};
const std::vector<detail::SxmChannel> kValueChannel = {{"val", "-"}};

// Converts `n` records with `get` into big-endian float words at `out`.
template <class T, class Get>
void convertRecords(const T* records, std::size_t n, std::uint32_t* out, Get get) {
  for (std::size_t i = 0; i < n; ++i) out[i] = detail::bigEndianFloat(get(records[i]));
}

// The points of a chunk of records, one per record. `Convert(records, n, channel, out)` puts
// channel `channel` of `n` records into `out` as big-endian float words.
template <class T, class Convert>
class RecordPoints {
 public:
  RecordPoints(const std::vector<T>& records, Convert convert) : records_(records), convert_(convert) {}

  std::uint64_t size() const { return records_.size(); }

  // Puts points [first, first + n) of `channel` into `out`.
  void convert(std::size_t channel, std::uint64_t first, std::size_t n, std::uint32_t* out) const {
    convert_(records_.data() + first, n, channel, out);
  }

 private:
  const std::vector<T>& records_;
  Convert convert_;
};

// The points of a chunk of scope waves: their float samples one after another, wave after
// wave, as one channel. Points are asked for in increasing order.
class ScopePoints {
 public:
  explicit ScopePoints(const std::vector<CoreScopeWave>& waves) {
    waves_.reserve(waves.size());
    for (const CoreScopeWave& wave : waves) {
      if (wave.floatSamples.empty() && wave.floatSamplesRef != nullptr) {
        waves_.push_back({wave.floatSamplesRef, wave.samplesRefCount});
      } else {
        waves_.push_back({wave.floatSamples.data(), wave.floatSamples.size()});
      }
      size_ += waves_.back().count;
    }
  }

  std::uint64_t size() const { return size_; }

  // Puts points [first, first + n) into `out`; fastest when `first` is where the previous call
  // ended.
  void convert(std::size_t, std::uint64_t first, std::size_t n, std::uint32_t* out) {
    if (first < waveStart_) {
      wave_ = 0;
      waveStart_ = 0;
    }
    while (n > 0) {
      while (first >= waveStart_ + waves_[wave_].count) waveStart_ += waves_[wave_++].count;
      const Samples& samples = waves_[wave_];
      const std::size_t offset = first - waveStart_;
      const std::size_t take = std::min<std::size_t>(n, samples.count - offset);
      for (std::size_t i = 0; i < take; ++i) out[i] = detail::bigEndianFloat(samples.data[offset + i]);
      out += take;
      first += take;
      n -= take;
    }
  }

 private:
  struct Samples {
    const float* data;
    std::size_t count;
  };
  std::vector<Samples> waves_;
  std::uint64_t size_ = 0;
  std::size_t wave_ = 0;
  std::uint64_t waveStart_ = 0;  // the point number of the first sample of `waves_[wave_]`
};

// Writes the images of one chunk's points, in sample order, into `file` (see
// `WriteNodeToSxm`): channel by channel, the forward and backward image are made in the
// file's `channelData` in one pass over the points, each word converted and byte swapped as it
// is stored, and written. Points the chunk does not reach are NaN; returns the number of points
// beyond the grid, which are not placed.
template <class Points>
std::uint64_t writeImages(detail::SxmFile& file, std::uint32_t cols, std::uint32_t rows, bool bidirectional,
                          std::size_t channels, Points& points) {
  const std::uint32_t nan = detail::bigEndianFloat(std::numeric_limits<double>::quiet_NaN());
  const std::size_t rowsPerImage = bidirectional ? rows / 2 + rows % 2 : rows;
  const std::size_t imageWords = std::size_t{cols} * rowsPerImage;
  const std::uint64_t placed = std::min<std::uint64_t>(points.size(), std::uint64_t{cols} * rows);
  // Every word is written below, so the buffer is only sized, and kept for every channel:
  // fresh memory costs a page fault per page.
  file.channelData.resize(2 * imageWords);
  std::uint32_t* const images[2] = {file.channelData.data(), file.channelData.data() + imageWords};

  // Sample row `row` goes to image row `row` of both images (backward reversed), or, in a
  // bidirectional grid, to image row `row` / 2 of the forward or the backward image. A
  // bidirectional grid with an odd row count has one more backward row than sample rows.
  const std::size_t sampleRows = bidirectional ? 2 * rowsPerImage : rows;
  for (std::size_t k = 0; k < channels; ++k) {
    for (std::size_t row = 0; row < sampleRows; ++row) {
      const std::uint64_t rowStart = std::uint64_t{row} * cols;
      const std::size_t filled =
          rowStart >= placed ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(cols, placed - rowStart));
      const std::size_t at = (bidirectional ? row / 2 : row) * std::size_t{cols};
      std::uint32_t* out = images[bidirectional ? row % 2 : 0] + at;
      if (filled != 0) points.convert(k, rowStart, filled, out);
      std::fill(out + filled, out + cols, nan);
      if (!bidirectional) {
        std::uint32_t* backward = images[1] + at;
        std::fill_n(backward, cols - filled, nan);
        std::reverse_copy(out, out + filled, backward + cols - filled);
      }
    }
    file.writeImages();
  }
  return points.size() - placed;
}

// Grids up to this many points are kept as the header gives them, however few samples fill
// them (a scan stopped early keeps its size, the rest NaN); larger ones are cut to the samples.
constexpr std::uint64_t kMinGridBound = std::uint64_t{1} << 20;

}  // namespace

SxmInterface::SxmInterface(std::string baseDirectory, std::string directoryName, std::uint64_t directoryNumber,
                           std::uint64_t firstFileNumber)
    : baseDirectory(std::move(baseDirectory)),
      directoryName(std::move(directoryName)),
      directoryNumber(directoryNumber),
      firstFileNumber(firstFileNumber) {}

std::uint64_t SxmInterface::write(const CoreNodeTree& tree) {
  std::uint64_t largest = 0;
  for (const auto& [path, node] : tree) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '.', '_');
    auto known = files.find(key);
    if (known == files.end()) {
      known = files.emplace(key, std::make_shared<detail::SxmFile>(key, baseDirectory, directoryName)).first;
    }
    detail::SxmFile& file = *known->second;
    file.setDirectoryNumber(directoryNumber);
    file.fileNumber = firstFileNumber;
    detail::WriteNodeToSxm(baseDirectory, known->second).write(*node);
    largest = std::max<std::uint64_t>(largest, node->chunkCount());
  }
  return largest;
}

namespace detail {

WriteNodeToSxm::WriteNodeToSxm(std::string baseDirectory, std::shared_ptr<SxmFile> file)
    : baseDirectory_(std::move(baseDirectory)), file_(std::move(file)) {}

void WriteNodeToSxm::write(const VqNode& node) {
  file_->baseDirectory = baseDirectory_;
  try {
    node.accept(*this);
  } catch (...) {
    file_->abandonStream();
    throw;
  }
  file_->closeStream();
}

template <class T, class MakePoints>
void WriteNodeToSxm::writeChunks(const vqData<T>& node, const std::vector<SxmChannel>& channels,
                                 MakePoints makePoints) {
  SxmFile& file = *file_;
  for (const auto& chunk : node.chunks()) {
    const ChunkHeader* header = chunk->header.get();
    if (chunk->data.empty() || header == nullptr || header->gridCols == 0 || header->gridRows == 0) continue;
    // The grid comes from the chunk header, the samples from the chunk: a grid far larger than
    // the samples present is cut to them, so that a wrong header cannot ask for gigabytes.
    ChunkHeader grid = *header;
    auto values = makePoints(chunk->data);
    const std::uint64_t points = values.size();
    if (std::uint64_t{grid.gridCols} * grid.gridRows > std::max(points, kMinGridBound)) {
      grid.gridCols = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(points, 1, grid.gridCols));
      grid.gridRows = static_cast<std::uint32_t>(
          std::clamp<std::uint64_t>((points + grid.gridCols - 1) / grid.gridCols, 1, grid.gridRows));
      ORVANE_LOG(error) << "SXM file " << file.makeFilePath("") << ": the chunk header's grid of " << header->gridCols
                        << " x " << header->gridRows << " is far larger than the " << points
                        << " point(s) present; the images are written as " << grid.gridCols << " x "
                        << grid.gridRows << ".";
    }
    file.ensureDirectory();
    file.openFile(true);
    const bool bidirectional = grid.gridDirection == 2;
    const std::uint32_t rowsPerImage = bidirectional ? grid.gridRows / 2 + grid.gridRows % 2 : grid.gridRows;
    file.writeHeader(grid, rowsPerImage, channels);
    const std::uint64_t surplus =
        writeImages(file, grid.gridCols, grid.gridRows, bidirectional, channels.size(), values);
    if (surplus != 0) {
      ORVANE_LOG(error) << "SXM file " << file.makeFilePath("") << ": " << surplus << " values beyond the grid of "
                        << grid.gridCols << " x " << grid.gridRows << " dropped.";
    }
    file.closeFile();
    file.updateCurrentBytes();
  }
}

void WriteNodeToSxm::visit(const vqData<CoreDemodSample>& node) {
  using S = CoreDemodSample;
  writeChunks(node, kDemodChannels, [](const std::vector<S>& records) {
    return RecordPoints(records, [](const S* s, std::size_t n, std::size_t channel, std::uint32_t* out) {
      switch (channel) {
        case 0: return convertRecords(s, n, out, [](const S& v) { return v.auxin0; });
        case 1: return convertRecords(s, n, out, [](const S& v) { return v.auxin1; });
        case 2: return convertRecords(s, n, out, [](const S& v) { return v.frequency; });
        case 3: return convertRecords(s, n, out, [](const S& v) { return v.phase; });
        case 4: return convertRecords(s, n, out, [](const S& v) { return std::atan2(v.y, v.x); });
        case 5: return convertRecords(s, n, out, [](const S& v) { return std::sqrt(v.x * v.x + v.y * v.y); });
        case 6: return convertRecords(s, n, out, [](const S& v) { return v.x; });
        default: return convertRecords(s, n, out, [](const S& v) { return v.y; });
      }
    });
  });
}

void WriteNodeToSxm::visit(const vqData<CoreImpedanceSample>& node) {
  using S = CoreImpedanceSample;
  writeChunks(node, kImpedanceChannels, [](const std::vector<S>& records) {
    return RecordPoints(records, [](const S* s, std::size_t n, std::size_t channel, std::uint32_t* out) {
      switch (channel) {
        case 0: return convertRecords(s, n, out, [](const S& v) { return v.frequency; });
        case 1: return convertRecords(s, n, out, [](const S& v) { return v.phase; });
        case 2: return convertRecords(s, n, out, [](const S& v) { return v.realz; });
        case 3: return convertRecords(s, n, out, [](const S& v) { return v.imagz; });
        case 4:
          return convertRecords(s, n, out, [](const S& v) { return std::sqrt(v.realz * v.realz + v.imagz * v.imagz); });
        case 5: return convertRecords(s, n, out, [](const S& v) { return std::atan2(v.imagz, v.realz); });
        case 6: return convertRecords(s, n, out, [](const S& v) { return v.param0; });
        case 7: return convertRecords(s, n, out, [](const S& v) { return v.param1; });
        case 8: return convertRecords(s, n, out, [](const S& v) { return v.drive; });
        default: return convertRecords(s, n, out, [](const S& v) { return v.bias; });
      }
    });
  });
}

void WriteNodeToSxm::visit(const vqData<CoreDouble>& node) {
  writeChunks(node, kValueChannel, [](const std::vector<CoreDouble>& records) {
    return RecordPoints(records, [](const CoreDouble* s, std::size_t n, std::size_t, std::uint32_t* out) {
      convertRecords(s, n, out, [](const CoreDouble& v) { return v.value; });
    });
  });
}

void WriteNodeToSxm::visit(const vqData<CoreScopeWave>& node) {
  writeChunks(node, kValueChannel, [](const std::vector<CoreScopeWave>& waves) { return ScopePoints(waves); });
}

}  // namespace detail
}  // namespace orvane
