#include "files/zview_interface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

// The header of a chunk; a chunk without one is described by a default header.
const ChunkHeader& headerOf(const std::shared_ptr<ChunkHeader>& header) {
  static const ChunkHeader kDefault;
  return header ? *header : kDefault;
}

// Value i of a signal, looked up without adding it to the wave: NaN or 0 where the wave has
// no such signal or value.
double doubleAt(const DoubleSignals& signals, const char* name, std::size_t i) {
  const auto found = signals.find(name);
  if (found == signals.end() || i >= found->second.size()) return std::numeric_limits<double>::quiet_NaN();
  return found->second[i];
}

std::int64_t integerAt(const IntegerSignals& signals, const char* name, std::size_t i) {
  const auto found = signals.find(name);
  if (found == signals.end() || i >= found->second.size()) return 0;
  return found->second[i];
}

}  // namespace

ZViewInterface::ZViewInterface(std::string baseDirectory, std::string directoryName, std::uint64_t directoryNumber,
                               bool overwrite)
    : baseDirectory(std::move(baseDirectory)),
      directoryName(std::move(directoryName)),
      directoryNumber(directoryNumber),
      overwrite(overwrite) {}

std::uint64_t ZViewInterface::write(const CoreNodeTree& tree) {
  std::uint64_t largest = 0;
  for (const auto& [path, node] : tree) {
    auto known = files.find(path);
    if (known == files.end()) {
      auto file = std::make_shared<ZViewFile>(path, baseDirectory, directoryName);
      file->overwrite = overwrite;
      known = files.emplace(path, std::move(file)).first;
    }
    const std::shared_ptr<ZViewFile>& slot = known->second;
    slot->setDirectoryNumber(directoryNumber);
    slot->timeBase = node->timeBase();
    WriteNodeToZView(baseDirectory, slot).write(*node);
    largest = std::max<std::uint64_t>(largest, node->chunkCount());
  }
  return largest;
}

std::uint64_t ZViewInterface::bytesWritten() const {
  std::uint64_t total = 0;
  for (const auto& [path, file] : files) total += file->totalBytes();
  return total;
}

WriteNodeToZView::WriteNodeToZView(std::string baseDirectory, std::shared_ptr<ZViewFile> file)
    : baseDirectory_(std::move(baseDirectory)), file_(std::move(file)) {}

void WriteNodeToZView::write(const VqNode& node) {
  file_->baseDirectory = baseDirectory_;
  try {
    node.accept(*this);
  } catch (...) {
    file_->abandonStream();
    throw;
  }
  file_->closeStream();
}

void WriteNodeToZView::visit(const vqData<CoreImpedanceSample>& node) {
  ZViewFile& file = *file_;
  file.timeBase = node.timeBase();
  file.ensureDirectory();
  ZViewPoint point;
  for (const auto& chunk : node.chunks()) {
    if (chunk->data.empty()) continue;
    file.openFile(false);
    for (const CoreImpedanceSample& s : chunk->data) {
      if (file.lineCount >= file.maxLines || file.currentBytes > file.maxBytes) {
        file.closeFile();
        file.openFile(false);
        file.pointCount = 0;
      }
      if (file.lineCount == 0) {
        file.writeHeader(headerOf(chunk->header), 0);
        ++file.lineCount;
      }
      if (!file.firstTimestamp) file.firstTimestamp = s.timestamp;
      point.frequency = s.frequency;
      point.phase = s.phase;
      point.realz = s.realz;
      point.imagz = s.imagz;
      point.absz = std::sqrt(s.realz * s.realz + s.imagz * s.imagz);
      point.phasez = std::atan2(s.imagz, s.realz);
      point.flags = std::uint64_t{s.flags};
      point.param0 = s.param0;
      point.param1 = s.param1;
      point.drive = s.drive;
      point.bias = s.bias;
      point.timestamp = s.timestamp;
      point.counter = file.pointCount;
      point.timeSec =
          static_cast<double>(static_cast<std::int64_t>(s.timestamp - *file.firstTimestamp)) * file.timeBase;
      file.writePoint(point);
      file.updateCurrentBytes();
    }
  }
}

void WriteNodeToZView::visit(const vqData<CoreSweeperWave>& node) {
  ZViewFile& file = *file_;
  file.timeBase = node.timeBase();
  file.ensureDirectory();
  ZViewPoint point;
  point.frequencyDigits = 12;
  for (const auto& chunk : node.chunks()) {
    if (chunk->data.empty()) continue;
    file.openFile(false);
    for (const CoreSweeperWave& wave : chunk->data) {
      file.writeHeader(headerOf(chunk->header), wave.sampleCount);
      const auto frequency = wave.signals.find("frequency");
      const std::size_t points = frequency == wave.signals.end() ? 0 : frequency->second.size();
      const std::int64_t firstTimestamp = integerAt(wave.integerSignals, "nexttimestamp", 0);
      for (std::size_t i = 0; i < points; ++i) {
        const DoubleSignals& d = wave.signals;
        point.frequency = frequency->second[i];
        point.phase = doubleAt(d, "phase", i);
        point.realz = doubleAt(d, "realz", i);
        point.imagz = doubleAt(d, "imagz", i);
        point.absz = doubleAt(d, "absz", i);
        point.phasez = doubleAt(d, "phasez", i);
        point.flags = integerAt(wave.integerSignals, "flags", i);
        point.param0 = doubleAt(d, "param0", i);
        point.param1 = doubleAt(d, "param1", i);
        point.drive = doubleAt(d, "drive", i);
        point.bias = doubleAt(d, "bias", i);
        const std::int64_t timestamp = integerAt(wave.integerSignals, "nexttimestamp", i);
        point.timestamp = timestamp;
        point.counter = i;
        point.timeSec = static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(timestamp) -
                                                                   static_cast<std::uint64_t>(firstTimestamp))) *
                        file.timeBase;
        file.pointCount = i;
        file.writePoint(point);
      }
      file.updateCurrentBytes();
    }
  }
}

}  // namespace orvane
