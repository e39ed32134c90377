#include "hdf5/hdf5_core_node_visitor.hpp"

#include <algorithm>
#include <concepts>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "foundation/logging.hpp"
#include "hdf5/columns_of.hpp"
#include "hdf5/h5_file.hpp"
#include "hdf5/hdf5_file_creator.hpp"
#include "hdf5/single_sample_chunk.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

// What a node type is called in the file ("nodetype") and in messages.
template <class T>
struct NodeType {
  static constexpr const char* fileName = "";  // empty: no "nodetype" and no "timebase"
};
#define ORVANE_NODE_TYPE(T, FILE_NAME, TEXT)              \
  template <>                                             \
  struct NodeType<T> {                                    \
    static constexpr const char* fileName = FILE_NAME;    \
    static constexpr const char* text = TEXT;             \
  }
ORVANE_NODE_TYPE(CoreTriggerSample, "", "CoreTriggerSample");
ORVANE_NODE_TYPE(CoreCounterSample, "", "CoreCounterSample");
ORVANE_NODE_TYPE(CoreImpedanceSample, "CoreImpedanceSample", "CoreImpedanceSample");
ORVANE_NODE_TYPE(CoreVectorData, "", "CoreVectorData");
ORVANE_NODE_TYPE(CoreAsyncReply, "", "CoreAsyncReply");
ORVANE_NODE_TYPE(CoreAdvisorWave, "", "CoreAdvisorWave");
ORVANE_NODE_TYPE(CoreSpectrumWave, "", "CoreSpectrumWave");
ORVANE_NODE_TYPE(CoreSweeperWave, "CoreSweeperWave", "CoreSweeperWave");
ORVANE_NODE_TYPE(CoreTreeChange, "", "CoreTreeChange");
ORVANE_NODE_TYPE(CoreScopeWave, "vqScopeWave", "CoreScopeWave");
ORVANE_NODE_TYPE(CorePwaWave, "vqPwaWave", "CorePwaWave");
ORVANE_NODE_TYPE(CoreComplex, "", "CoreComplex");
ORVANE_NODE_TYPE(CoreDouble, "CoreDouble", "CoreDouble");
ORVANE_NODE_TYPE(CoreDioSample, "", "CoreDioSample");
ORVANE_NODE_TYPE(CoreAuxInSample, "", "CoreAuxInSample");
ORVANE_NODE_TYPE(CoreDemodSample, "CoreDemodSample", "CoreDemodSample");
ORVANE_NODE_TYPE(CoreInteger, "", "CoreInteger");
ORVANE_NODE_TYPE(std::string, "", "text value");
ORVANE_NODE_TYPE(CoreString, "", "CoreString");
#undef ORVANE_NODE_TYPE

// Node types whose samples have no column form: their chunks are reported, not stored.
template <class T>
constexpr bool kUnstored = std::same_as<T, CoreVectorData> || std::same_as<T, CoreAdvisorWave> ||
                           std::same_as<T, CoreSpectrumWave> || std::same_as<T, CorePwaWave> ||
                           std::same_as<T, std::string>;

// Samples per append of a large chunk: a multiple of the largest chunk size of a new dataset,
// so that no chunk is written in two parts.
constexpr std::size_t kAppendSlice = 300000;

// Calls `f` with a default value of every column element type, in the order they are written.
template <class F>
void forEachElementType(F&& f) {
  f(float{});
  f(double{});
  f(std::uint8_t{});
  f(std::uint16_t{});
  f(std::uint32_t{});
  f(std::uint64_t{});
  f(std::int16_t{});
  f(std::int32_t{});
  f(std::int64_t{});
  f(std::string{});
}

}  // namespace

std::string chunkGroupPath(std::uint64_t number, const std::string& nodePath) {
  return fmt::format("/{:03d}{}", number, nodePath);
}

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(const std::string& nodePath, std::shared_ptr<HDF5FileCreator> creator)
    : nodePath(nodePath), creator(std::move(creator)) {}

template <class T>
void HDF5CoreNodeVisitor::writeNode(const vqData<T>& node) {
  const auto& chunks = node.chunks();
  if (collectKeys) {
    std::vector<std::uint64_t> keys;
    if (node.moduleNode()) {
      for (const auto& chunk : chunks) keys.push_back(chunk->header ? chunk->header->createdTimestamp : 0);
    } else {
      keys.push_back(0);
    }
    chunkKeys[nodePath] = std::move(keys);
    return;
  }
  creator->appendMode = !node.moduleNode();
  const std::string groupPath = chunkGroupPath(creator->numberedGroups ? groupNumber : 0, nodePath);
  // The node's chunk of this chunk group: the first whose group index is the group's. A node
  // that is not a module node has the one index of all such nodes (past the module chunks
  // when there are any) and writes its chunks there, from the first on.
  std::size_t position = chunkGroupIndex;
  const auto entry = chunkGroups.find(nodePath);
  if (entry != chunkGroups.end()) {
    const std::vector<std::uint64_t>& groups = entry->second;
    const auto first = std::find(groups.begin(), groups.end(), chunkGroupIndex);
    if (first == groups.end()) return;
    position = static_cast<std::size_t>(first - groups.begin());
    const auto further = std::count(std::next(first), groups.end(), chunkGroupIndex);
    if (further > 0)
      ORVANE_LOG(error) << "Node " << nodePath << " of type " << NodeType<T>::text << " has " << further
                        << " further chunk(s) in chunk group " << groupPath.substr(0, groupPath.find('/', 1))
                        << "; only the first is written.";
  } else if (node.moduleNode()) {
    return;
  }
  if (position >= chunks.size()) return;
  const auto selected = std::next(chunks.begin(), static_cast<std::ptrdiff_t>(position));
  if ((*selected)->data.empty()) {
    forEachElementType([&](const auto& element) { writeEmptyChunkColumns(node, groupPath, element); });
    if (!node.moduleNode()) reportUnwritten(node, std::next(selected), groupPath);
    return;
  }
  // A module node writes its chunk of this group. Any other node has one group only and
  // appends every chunk it holds from there on, so that nothing it polled is left out.
  const auto end = node.moduleNode() ? std::next(selected) : chunks.end();
  for (auto chunk = selected; chunk != end; ++chunk) {
    if (!(*chunk)->data.empty()) writeChunk(node, **chunk, groupPath);
  }
}

template <class T, class It>
void HDF5CoreNodeVisitor::reportUnwritten(const vqData<T>& node, It first, const std::string& groupPath) const {
  std::size_t samples = 0;
  for (It chunk = first; chunk != node.chunks().end(); ++chunk) samples += (*chunk)->data.size();
  if (samples == 0) return;
  ORVANE_LOG(error) << "Node " << nodePath << " of type " << NodeType<T>::text << " in chunk group "
                    << groupPath.substr(0, groupPath.find('/', 1)) << ": its first chunk is empty and stands for "
                    << "its latest value; the " << samples << " sample(s) of its later chunks are not written.";
}

template <class T>
void HDF5CoreNodeVisitor::writeChunk(const vqData<T>& node, const vqDataChunk<T>& chunk, const std::string& groupPath) {
  const std::uint64_t rows = chunk.header && chunk.header->gridRows > 0 ? chunk.header->gridRows : 1;
  const std::span<const T> samples(chunk.data);
  if constexpr (columns_detail::HasFields<T>) {
    // Records of one value per column go in blocks, all columns of a block built in one pass,
    // so that the columns stay small and warm. Appended blocks give the same datasets as one
    // append (the block is above the largest chunk size); a module node's whole datasets are
    // written block by block. The blocks share their buffers: buffers of their own, freed after
    // each block, went back to the heap, which depending on what the process allocated before
    // handed them out again as fresh memory, page faults on every page of every block (a large
    // write after a small save then cost several times the CPU of one in a fresh process).
    ColumnBlock block;
    for (std::size_t begin = 0; begin < samples.size(); begin += kAppendSlice) {
      block.fill(samples.subspan(begin, std::min(kAppendSlice, samples.size() - begin)));
      block.forEach([&]<class E>(const ColumnMap<E>& columns) {
        if (columns.empty()) return;
        if (creator->appendMode)
          writeColumnMap<E>(*creator, groupPath, columns, rows);
        else
          writeColumnBlock<E>(*creator, groupPath, columns, rows, begin, samples.size());
      });
    }
  } else {
    // Waves: columns of a varying number of values per wave, built per element type. Appended
    // columns go in slices, as above.
    const std::size_t slice = creator->appendMode ? kAppendSlice : samples.size();
    for (std::size_t begin = 0; begin < samples.size(); begin += slice) {
      const auto part = samples.subspan(begin, std::min(slice, samples.size() - begin));
      forEachElementType([&](const auto& element) {
        using E = std::decay_t<decltype(element)>;
        writeColumnMap<E>(*creator, groupPath, columnsOf<E>(part), rows);
      });
    }
  }
  if constexpr (kUnstored<T>)
    ORVANE_LOG(error) << "Node " << nodePath << " of type " << NodeType<T>::text << " in group " << groupPath
                      << ": its " << chunk.data.size() << " sample(s) have no HDF5 form and are not written.";
  if (node.moduleNode()) creator->writeChunkHeader(chunk.header, chunk.continuousTime, groupPath);
  if constexpr (std::same_as<T, CoreSweeperWave>) writeSweeperHeader(creator->h5(), chunk.data.front(), groupPath);
  creator->writeNodeAttributes(groupPath, NodeType<T>::fileName, node.timeBase());
  creator->writeRootAttributes();
}

template <class E, class T>
void HDF5CoreNodeVisitor::writeEmptyChunkColumns(const vqData<T>& node, const std::string& groupPath, const E&) {
  const auto& chunks = node.chunks();
  const bool lastChunkHolds = !chunks.empty() && !chunks.back()->data.empty();
  const T& latest = lastChunkHolds ? chunks.back()->data.back() : node.lastValue();
  const vqDataChunk<T> chunk = makeSingleSampleChunk(latest);
  const ColumnMap<E> columns = columnsOf<E>(chunk);
  if (columns.empty()) return;
  H5File& file = creator->h5();
  if (file.exists(groupPath + "/" + columns.begin()->first)) return;
  if (!columns.contains("timestamp")) {
    writeColumnMap<E>(*creator, groupPath, columns, 1);
    if (!file.exists(groupPath + "/timestamp"))
      writeColumnMap<std::uint64_t>(*creator, groupPath, columnsOf<std::uint64_t>(chunk), 1);
    return;
  }
  if (columns.size() > 1) writeColumnMap<E>(*creator, groupPath, columns, 1);
}

template <class T>
void HDF5CoreNodeVisitor::visitNode(const vqData<T>& node) {
  if constexpr (!detail::kTrvVectorSample<T> && !std::is_same_v<T, std::uint64_t>) writeNode(node);
}

template class CoreNodeVisitorFor<HDF5CoreNodeVisitor>;

}  // namespace orvane
