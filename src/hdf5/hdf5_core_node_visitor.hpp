#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nodes/core_node_visitor_for.hpp"

namespace orvane {

class HDF5FileCreator;
template <class T>
class vqDataChunk;

// Writes one node into the HDF5 file of its save, for one chunk group, or (with `collectKeys`)
// only collects the created timestamps of the node's chunks. A visitor serves one node in one
// pass and is then discarded; it owns no HDF5 handle. In the writing pass the creator's file
// must be open. A chunk with samples is written as columns (appended for nodes that are not
// module nodes, whole datasets for module nodes), then "chunkheader" (module nodes),
// "sweeperheader" (sweeper waves), the node attributes and the root attributes; an empty chunk
// writes the node's latest value as one-row columns where the group has none yet. Errors of
// the file leave as `VQException`.
class HDF5CoreNodeVisitor final : public CoreNodeVisitorFor<HDF5CoreNodeVisitor> {
 public:
  HDF5CoreNodeVisitor(const std::string& nodePath, std::shared_ptr<HDF5FileCreator> creator);

  // The one-row columns of element type E of `node`'s latest value (the last sample of its
  // last chunk, else its last value) in `groupPath`, unless the dataset of the first column
  // exists already. A column map without "timestamp" brings the uint64 columns along when the
  // group has no "timestamp" yet; one holding only "timestamp" writes nothing. The last
  // argument only selects E.
  template <class E, class T>
  void writeEmptyChunkColumns(const vqData<T>& node, const std::string& groupPath, const E&);

  std::string nodePath;
  std::shared_ptr<HDF5FileCreator> creator;  // empty in the key-collecting pass
  bool collectKeys = false;
  std::map<std::string, std::vector<std::uint64_t>> chunkKeys;    // output of the collecting pass
  std::map<std::string, std::vector<std::uint64_t>> chunkGroups;  // path to each chunk's group index
  std::uint64_t chunkGroupIndex = 0;
  std::uint64_t groupNumber = 0;

 private:
  friend class CoreNodeVisitorFor<HDF5CoreNodeVisitor>;
  // The TRV vectors, the unused plain-integer class and nodes without data write nothing.
  template <class T>
  void visitNode(const vqData<T>& node);
  void visitNode(const VqNodeNone&) {}

  template <class T>
  void writeNode(const vqData<T>& node);
  template <class T>
  void writeChunk(const vqData<T>& node, const vqDataChunk<T>& chunk, const std::string& groupPath);
  // Logs the samples of the node's chunks from `first` on, which this write leaves out.
  template <class T, class It>
  void reportUnwritten(const vqData<T>& node, It first, const std::string& groupPath) const;
};

extern template class CoreNodeVisitorFor<HDF5CoreNodeVisitor>;

// "/" + `number` with at least three digits (never cut) + `nodePath`: (7, "/a/b") gives
// "/007/a/b".
std::string chunkGroupPath(std::uint64_t number, const std::string& nodePath);

}  // namespace orvane
