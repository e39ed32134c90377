#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "files/sxm_file.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/core_node_visitor.hpp"

namespace orvane {

class VqNode;

// The state of one SXM save: one `detail::SxmFile` per node written. Grid nodes of
// demodulator samples, doubles, impedance samples and scope waves give one file per chunk
// with a grid, numbered from `firstFileNumber`; every other node is passed over. Used by one
// thread at a time.
class SxmInterface {
 public:
  // Stores the values; makes nothing.
  SxmInterface(std::string baseDirectory, std::string directoryName, std::uint64_t directoryNumber,
               std::uint64_t firstFileNumber);

  // Writes every node of `tree` in path order and returns the largest chunk count among the
  // nodes, whatever their type (0 for an empty tree). Throws `VQException` for a folder or file
  // that cannot be made or written; a file being written then takes no final name.
  std::uint64_t write(const CoreNodeTree& tree);

  std::string baseDirectory;
  std::string directoryName;
  std::uint64_t directoryNumber;
  std::uint64_t firstFileNumber;  // file number of the first file of every node in a write
  std::map<std::string, std::shared_ptr<detail::SxmFile>> files;  // by node key
};

namespace detail {

// Writes the grid chunks of one node into its `SxmFile`; ignores every type without images.
//
// The images of a chunk with `cols` × `rows` grid points, in sample order: not bidirectional,
// every row goes into both images, reversed in the backward one; bidirectional, rows
// alternate between the forward and the backward image, so each image has `rows` / 2 rounded
// up rows (the header says so) and with an odd row count the last backward row is NaN.
// Points a short chunk does not reach are NaN; values beyond the grid are dropped with an
// error log. A scope wave's float samples count as values one after another, wave after wave.
class WriteNodeToSxm final : public CoreNodeVisitor {
 public:
  WriteNodeToSxm(std::string baseDirectory, std::shared_ptr<SxmFile> file);

  // Visits `node`, then closes the file's stream, also when the visit throws (then without
  // giving a partly written file its name).
  void write(const VqNode& node);

  void visit(const vqData<TrvDemodulatorVectorData>&) override {}
  void visit(const vqData<TrvScopeVectorData>&) override {}
  void visit(const vqData<TrvResultLoggerVectorData>&) override {}
  void visit(const vqData<TrvWaveformVectorData>&) override {}
  void visit(const vqData<CoreTriggerSample>&) override {}
  void visit(const vqData<CoreCounterSample>&) override {}
  void visit(const vqData<CoreImpedanceSample>& node) override;
  void visit(const vqData<CoreVectorData>&) override {}
  void visit(const vqData<CoreAsyncReply>&) override {}
  void visit(const vqData<CoreAdvisorWave>&) override {}
  void visit(const vqData<CoreSpectrumWave>&) override {}
  void visit(const vqData<CoreSweeperWave>&) override {}
  void visit(const vqData<CoreTreeChange>&) override {}
  void visit(const vqData<CoreScopeWave>& node) override;
  void visit(const vqData<CorePwaWave>&) override {}
  void visit(const vqData<CoreComplex>&) override {}
  void visit(const vqData<CoreDouble>& node) override;
  void visit(const vqData<CoreDioSample>&) override {}
  void visit(const vqData<CoreAuxInSample>&) override {}
  void visit(const vqData<CoreDemodSample>& node) override;
  void visit(const vqData<uint64_t>&) override {}
  void visit(const vqData<CoreInteger>&) override {}
  void visit(const vqData<std::string>&) override {}
  void visit(const vqData<CoreString>&) override {}
  void visit(const VqNodeNone&) override {}

 private:
  // `makePoints(chunk's records)` gives the points of a chunk: their count as `size()`, and
  // `convert(channel, first, n, out)` putting n of a channel's values into `out` as big-endian
  // float words.
  template <class T, class MakePoints>
  void writeChunks(const vqData<T>& node, const std::vector<SxmChannel>& channels, MakePoints makePoints);

  std::string baseDirectory_;
  std::shared_ptr<SxmFile> file_;
};

}  // namespace detail
}  // namespace orvane
