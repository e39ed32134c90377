#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "files/zview_file.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/core_node_visitor.hpp"

namespace orvane {

class VqNode;

// The state of one ZView save (or of a save engine's stream): one `ZViewFile` per node path
// written. Only impedance and sweeper-wave nodes give files; every other node is passed over.
// Files are closed between writes; an object kept across writes continues its files. Used by
// one thread at a time.
class ZViewInterface {
 public:
  // Stores the values; opens nothing.
  ZViewInterface(std::string baseDirectory, std::string directoryName, std::uint64_t directoryNumber,
                 bool overwrite);

  // Writes every node of `tree` in path order and returns the largest chunk count among the
  // nodes (0 for an empty tree, which makes nothing). Throws `VQException` for a file that
  // cannot be made or written and for a missing template that cannot be created.
  std::uint64_t write(const CoreNodeTree& tree);

  // The bytes of all files of this object.
  std::uint64_t bytesWritten() const;

  std::string baseDirectory;
  std::string directoryName;
  std::uint64_t directoryNumber;
  bool overwrite;  // given to every new file: replace (true) or append (false)
  std::map<std::string, std::shared_ptr<ZViewFile>> files;
};

// Writes one impedance or sweeper-wave node into its `ZViewFile`; ignores every other type.
class WriteNodeToZView final : public CoreNodeVisitor {
 public:
  WriteNodeToZView(std::string baseDirectory, std::shared_ptr<ZViewFile> file);

  // Visits `node`, then closes the file's stream, also when the visit throws (then without
  // replacing a file by a partly written one).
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
  void visit(const vqData<CoreSweeperWave>& node) override;
  void visit(const vqData<CoreTreeChange>&) override {}
  void visit(const vqData<CoreScopeWave>&) override {}
  void visit(const vqData<CorePwaWave>&) override {}
  void visit(const vqData<CoreComplex>&) override {}
  void visit(const vqData<CoreDouble>&) override {}
  void visit(const vqData<CoreDioSample>&) override {}
  void visit(const vqData<CoreAuxInSample>&) override {}
  void visit(const vqData<CoreDemodSample>&) override {}
  void visit(const vqData<uint64_t>&) override {}
  void visit(const vqData<CoreInteger>&) override {}
  void visit(const vqData<std::string>&) override {}
  void visit(const vqData<CoreString>&) override {}
  void visit(const VqNodeNone&) override {}

 private:
  std::string baseDirectory_;
  std::shared_ptr<ZViewFile> file_;
};

}  // namespace orvane
