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

// Puts the values of one chunk, point by point in sample order, into the images of its grid
// (see `WriteNodeToSxm`): the images start as NaN, so points the chunk does not reach stay
// NaN, and values beyond the grid are counted, not placed.
class ImagePlacer {
 public:
  ImagePlacer(std::vector<std::vector<std::uint32_t>>& images, std::uint32_t cols, std::uint32_t rows,
              bool bidirectional, std::size_t channels)
      : images_(images),
        cols_(cols),
        rows_(rows),
        bidirectional_(bidirectional),
        channels_(channels),
        rowsPerImage_(bidirectional ? rows / 2 + rows % 2 : rows) {
    const std::uint32_t nan = detail::bigEndianFloat(std::numeric_limits<double>::quiet_NaN());
    images_.resize(2 * channels);
    for (auto& image : images_) image.assign(std::size_t{cols} * rowsPerImage_, nan);
  }

  std::uint32_t rowsPerImage() const { return rowsPerImage_; }
  std::uint64_t surplus() const { return surplus_; }

  // Places the next point: `values[k]` is channel k's value.
  void put(const double* values) {
    if (row_ == rows_) {
      ++surplus_;
      return;
    }
    if (bidirectional_) {
      const std::size_t at = std::size_t{row_ / 2} * cols_ + col_;
      const std::size_t side = row_ % 2;
      for (std::size_t k = 0; k < channels_; ++k) images_[2 * k + side][at] = detail::bigEndianFloat(values[k]);
    } else {
      const std::size_t forward = std::size_t{row_} * cols_ + col_;
      const std::size_t backward = std::size_t{row_} * cols_ + (cols_ - 1 - col_);
      for (std::size_t k = 0; k < channels_; ++k) {
        const std::uint32_t word = detail::bigEndianFloat(values[k]);
        images_[2 * k][forward] = word;
        images_[2 * k + 1][backward] = word;
      }
    }
    if (++col_ == cols_) {
      col_ = 0;
      ++row_;
    }
  }

 private:
  std::vector<std::vector<std::uint32_t>>& images_;
  std::uint32_t cols_;
  std::uint32_t rows_;
  bool bidirectional_;
  std::size_t channels_;
  std::uint32_t rowsPerImage_;
  std::uint32_t row_ = 0;
  std::uint32_t col_ = 0;
  std::uint64_t surplus_ = 0;
};

// Grids up to this many points are kept as the header gives them, however few samples fill
// them (a scan stopped early keeps its size, the rest NaN); larger ones are cut to the samples.
constexpr std::uint64_t kMinGridBound = std::uint64_t{1} << 20;

// The points a chunk places: one per sample, one per value of a scope wave.
template <class T>
std::uint64_t pointCount(const vqDataChunk<T>& chunk) {
  if constexpr (std::same_as<T, CoreScopeWave>) {
    std::uint64_t count = 0;
    for (const CoreScopeWave& wave : chunk.data)
      count += wave.floatSamples.empty() && wave.floatSamplesRef != nullptr ? wave.samplesRefCount
                                                                             : wave.floatSamples.size();
    return count;
  } else {
    return chunk.data.size();
  }
}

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

template <class T, class Values>
void WriteNodeToSxm::writeChunks(const vqData<T>& node, const std::vector<SxmChannel>& channels, Values values) {
  SxmFile& file = *file_;
  for (const auto& chunk : node.chunks()) {
    const ChunkHeader* header = chunk->header.get();
    if (chunk->data.empty() || header == nullptr || header->gridCols == 0 || header->gridRows == 0) continue;
    // The grid comes from the chunk header, the samples from the chunk: a grid far larger than
    // the samples present is cut to them, so that a wrong header cannot ask for gigabytes.
    ChunkHeader grid = *header;
    const std::uint64_t points = pointCount(*chunk);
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
    ImagePlacer placer(file.channelData, grid.gridCols, grid.gridRows, grid.gridDirection == 2, channels.size());
    file.writeHeader(grid, placer.rowsPerImage(), channels);
    for (const T& sample : chunk->data) values(sample, placer);
    if (placer.surplus() != 0) {
      ORVANE_LOG(error) << "SXM file " << file.makeFilePath("") << ": " << placer.surplus()
                        << " values beyond the grid of " << grid.gridCols << " x " << grid.gridRows
                        << " dropped.";
    }
    file.writeImages();
    file.closeFile();
    file.updateCurrentBytes();
  }
}

void WriteNodeToSxm::visit(const vqData<CoreDemodSample>& node) {
  writeChunks(node, kDemodChannels, [](const CoreDemodSample& s, ImagePlacer& placer) {
    const double values[] = {s.auxin0, s.auxin1, s.frequency, s.phase, std::atan2(s.y, s.x),
                             std::sqrt(s.x * s.x + s.y * s.y), s.x, s.y};
    placer.put(values);
  });
}

void WriteNodeToSxm::visit(const vqData<CoreImpedanceSample>& node) {
  writeChunks(node, kImpedanceChannels, [](const CoreImpedanceSample& s, ImagePlacer& placer) {
    const double values[] = {s.frequency, s.phase,  s.realz,  s.imagz, std::sqrt(s.realz * s.realz + s.imagz * s.imagz),
                             std::atan2(s.imagz, s.realz), s.param0, s.param1, s.drive, s.bias};
    placer.put(values);
  });
}

void WriteNodeToSxm::visit(const vqData<CoreDouble>& node) {
  writeChunks(node, kValueChannel, [](const CoreDouble& s, ImagePlacer& placer) { placer.put(&s.value); });
}

void WriteNodeToSxm::visit(const vqData<CoreScopeWave>& node) {
  writeChunks(node, kValueChannel, [](const CoreScopeWave& wave, ImagePlacer& placer) {
    const float* samples = wave.floatSamples.data();
    std::size_t count = wave.floatSamples.size();
    if (count == 0 && wave.floatSamplesRef != nullptr) {
      samples = wave.floatSamplesRef;
      count = wave.samplesRefCount;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const double value = samples[i];
      placer.put(&value);
    }
  });
}

}  // namespace detail
}  // namespace orvane
