#include "files/csv_interface.hpp"
#include "files/csv_lines.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

CSVNodeVisitor::CSVNodeVisitor(std::string baseDirectory, std::shared_ptr<CSVFile> file)
    : baseDirectory_(std::move(baseDirectory)), file_(std::move(file)) {}

void CSVNodeVisitor::write(const VqNode& node) {
  file_->baseDirectory = baseDirectory_;
  try {
    node.accept(*this);
  } catch (...) {
    file_->abandonStreams();
    throw;
  }
  file_->closeStreams();
}

template <class T>
void CSVNodeVisitor::writeNode(const vqData<T>& node, bool lastValueType, const CsvNodeDescription* description) {
  CSVFile& file = *file_;
  const bool timestamped = node.timestamped();
  file.ensureDirectory();
  for (const auto& chunk : node.chunks()) {
    if (!chunk->data.empty()) {
      file.openDataFile();
      for (const T& element : chunk->data) {
        file.splitIfFull();
        if (file.lineCount == 0 && file.writeHeaderLine) csv_lines::header(file, timestamped, element);
        csv_lines::lines(file, timestamped, element);
        file.updateCurrentBytes();
      }
      file.addChunkSize(chunk->data.size());
      if (node.moduleNode()) {
        file.openHeaderFile();
        file.writeChunkHeader(chunk->data.size(), chunk->continuousTime, chunk->header.get());
      }
      ++file.chunkCounter;
    } else if (lastValueType && !file.headerWritten) {
      file.openDataFile();
      file.splitIfFull();
      if (file.lineCount == 0 && file.writeHeaderLine) csv_lines::header(file, timestamped, node.lastValue());
      csv_lines::lines(file, timestamped, node.lastValue());
      file.updateCurrentBytes();
      file.headerWritten = true;
      file.addChunkSize(1);
      ++file.chunkCounter;
    }
  }
  if (description != nullptr) {
    file.owner.structure.describe(file.numberedDirectory, file.fileName, *description, file_);
  }
}

// Types that write nothing.
void CSVNodeVisitor::visit(const vqData<TrvDemodulatorVectorData>&) {}
void CSVNodeVisitor::visit(const vqData<TrvScopeVectorData>&) {}
void CSVNodeVisitor::visit(const vqData<TrvResultLoggerVectorData>&) {}
void CSVNodeVisitor::visit(const vqData<TrvWaveformVectorData>&) {}
void CSVNodeVisitor::visit(const VqNodeNone&) {}

void CSVNodeVisitor::visit(const vqData<CoreTriggerSample>& node) {
  writeNode(node, false, &csv_descriptions::trigger);
}
void CSVNodeVisitor::visit(const vqData<CoreCounterSample>& node) {
  writeNode(node, false, &csv_descriptions::counter);
}
void CSVNodeVisitor::visit(const vqData<CoreImpedanceSample>& node) {
  writeNode(node, false, &csv_descriptions::impedance);
}
void CSVNodeVisitor::visit(const vqData<CoreAsyncReply>& node) {
  writeNode(node, false, &csv_descriptions::asyncReply);
}
void CSVNodeVisitor::visit(const vqData<CoreTreeChange>& node) {
  writeNode(node, false, &csv_descriptions::treeChange);
}
void CSVNodeVisitor::visit(const vqData<CoreDioSample>& node) { writeNode(node, false, &csv_descriptions::dio); }
void CSVNodeVisitor::visit(const vqData<CoreAuxInSample>& node) {
  writeNode(node, false, &csv_descriptions::auxIn);
}
void CSVNodeVisitor::visit(const vqData<CoreDemodSample>& node) {
  writeNode(node, false, &csv_descriptions::demod);
}

// The last-value types write their node's last value for a chunk without samples.
void CSVNodeVisitor::visit(const vqData<CoreComplex>& node) { writeNode(node, true, &csv_descriptions::complex); }
void CSVNodeVisitor::visit(const vqData<CoreDouble>& node) {
  writeNode(node, true, &csv_descriptions::doubleValue);
}
void CSVNodeVisitor::visit(const vqData<uint64_t>& node) { writeNode(node, true, &csv_descriptions::plainUint64); }
void CSVNodeVisitor::visit(const vqData<CoreInteger>& node) { writeNode(node, true, &csv_descriptions::integer); }
void CSVNodeVisitor::visit(const vqData<std::string>& node) {
  writeNode(node, true, &csv_descriptions::plainString);
}
void CSVNodeVisitor::visit(const vqData<CoreString>& node) { writeNode(node, true, &csv_descriptions::string); }

// The wave and vector types; of them only the scope wave is described.
void CSVNodeVisitor::visit(const vqData<CoreVectorData>& node) { writeNode(node, false, nullptr); }
void CSVNodeVisitor::visit(const vqData<CoreAdvisorWave>& node) { writeNode(node, false, nullptr); }
void CSVNodeVisitor::visit(const vqData<CoreSpectrumWave>& node) { writeNode(node, false, nullptr); }
void CSVNodeVisitor::visit(const vqData<CoreSweeperWave>& node) { writeNode(node, false, nullptr); }
void CSVNodeVisitor::visit(const vqData<CorePwaWave>& node) { writeNode(node, false, nullptr); }
void CSVNodeVisitor::visit(const vqData<CoreScopeWave>& node) {
  writeNode(node, false, node.timestamped() ? &csv_descriptions::scopeTimestamped : &csv_descriptions::scope);
}

}  // namespace orvane
