#include "files/csv_interface.hpp"

#include <cstdint>
#include <string>
#include <type_traits>

#include "files/csv_lines.hpp"
#include "nodes/sample_traits.hpp"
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

namespace {

// The structure document's description of a node's columns; of the waves and vectors only the
// scope wave has one.
template <class T>
const CsvNodeDescription* descriptionOf(const vqData<T>& node) {
  namespace d = csv_descriptions;
  if constexpr (std::is_same_v<T, CoreTriggerSample>) return &d::trigger;
  if constexpr (std::is_same_v<T, CoreCounterSample>) return &d::counter;
  if constexpr (std::is_same_v<T, CoreImpedanceSample>) return &d::impedance;
  if constexpr (std::is_same_v<T, CoreAsyncReply>) return &d::asyncReply;
  if constexpr (std::is_same_v<T, CoreTreeChange>) return &d::treeChange;
  if constexpr (std::is_same_v<T, CoreDioSample>) return &d::dio;
  if constexpr (std::is_same_v<T, CoreAuxInSample>) return &d::auxIn;
  if constexpr (std::is_same_v<T, CoreDemodSample>) return &d::demod;
  if constexpr (std::is_same_v<T, CoreComplex>) return &d::complex;
  if constexpr (std::is_same_v<T, CoreDouble>) return &d::doubleValue;
  if constexpr (std::is_same_v<T, std::uint64_t>) return &d::plainUint64;
  if constexpr (std::is_same_v<T, CoreInteger>) return &d::integer;
  if constexpr (std::is_same_v<T, std::string>) return &d::plainString;
  if constexpr (std::is_same_v<T, CoreString>) return &d::string;
  if constexpr (std::is_same_v<T, CoreScopeWave>) return node.timestamped() ? &d::scopeTimestamped : &d::scope;
  return nullptr;
}

}  // namespace

// The TRV vectors write nothing. The last-value types write their node's last value for a
// chunk without samples.
template <class T>
void CSVNodeVisitor::visitNode(const vqData<T>& node) {
  if constexpr (!detail::kTrvVectorSample<T>) writeNode(node, detail::kLastValueSample<T>, descriptionOf(node));
}

template class CoreNodeVisitorFor<CSVNodeVisitor>;

}  // namespace orvane
