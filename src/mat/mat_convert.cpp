#include "mat/mat_convert.hpp"

#include <cstring>
#include <set>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "mat/mat_convert_support.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

using namespace matconvert;

std::shared_ptr<MATBase> makeMATUInt8(std::uint8_t value) { return std::make_shared<MATArray<std::uint8_t>>(std::string(), value); }
std::shared_ptr<MATBase> makeMATUInt32(std::uint32_t value) { return std::make_shared<MATArray<std::uint32_t>>(std::string(), value); }
std::shared_ptr<MATBase> makeMATUInt64(std::uint64_t value) {
  return std::make_shared<MATArray<std::uint64_t>>(std::string(), 1, 1, mxUINT64_CLASS, std::vector<std::uint64_t>{value});
}
std::shared_ptr<MATBase> makeMATDouble(double value) {
  return std::make_shared<MATArray<double>>(std::string(), 1, 1, mxDOUBLE_CLASS, std::vector<double>{value});
}
std::shared_ptr<MATBase> makeMATLogical(bool value) { return std::make_shared<MATLogicArray>(std::string(), value); }
std::shared_ptr<MATBase> makeMATString(const std::string& text) { return std::make_shared<MATString>(std::string(), text); }

std::shared_ptr<MATBase> chunkHeaderToMAT(const ChunkHeader& h) {
  static const Fields names = {"systemtime", "createdtimestamp", "changedtimestamp", "flags", "moduleFlags",
                               "chunksizebytes", "name", "status", "groupindex", "color", "activerow",
                               "triggernumber", "gridrows", "gridcols", "gridmode", "gridoperation",
                               "griddirection", "gridrepetitions", "gridcoldelta", "gridcoloffset",
                               "gridrowdelta", "gridrowoffset", "bandwidth", "center", "nenbw"};
  auto s = std::make_shared<MATStruct>(std::string(), 1, 1, names);
  std::string name = h.name;
  unescapeXml(name);
  const std::shared_ptr<MATBase> values[] = {
      makeMATUInt64(h.systemTime), makeMATUInt64(h.createdTimestamp), makeMATUInt64(h.changedTimestamp),
      makeMATUInt32(h.flags), makeMATUInt32(h.moduleFlags), makeMATUInt64(h.chunkSizeBytes), makeMATString(name),
      makeMATUInt32(h.status), makeMATUInt32(h.groupIndex), makeMATUInt32(h.color), makeMATUInt32(h.activeRow),
      makeMATUInt64(h.triggerNumber), makeMATUInt32(h.gridRows), makeMATUInt32(h.gridCols), makeMATUInt32(h.gridMode),
      makeMATUInt32(h.gridOperation), makeMATUInt32(h.gridDirection), makeMATUInt32(h.gridRepetitions),
      makeMATDouble(h.gridColDelta), makeMATDouble(h.gridColOffset), makeMATDouble(h.gridRowDelta),
      makeMATDouble(h.gridRowOffset), makeMATDouble(h.bandwidth), makeMATDouble(h.center), makeMATDouble(h.nenbw)};
  for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, 0, k, values[k]);
  return s;
}

std::shared_ptr<MATBase> continuousTimeToMAT(const ContinuousTime& t) {
  auto s = std::make_shared<MATStruct>(
      std::string(), 1, 1, Fields{"trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta"});
  // The status record keeps its trigger reference as the chunk's reference timestamp.
  s->setField(0, 0, 0, makeMATUInt64(t.timestamp));
  s->setField(0, 0, 1, makeMATLogical(t.dataLoss));
  s->setField(0, 0, 2, makeMATLogical(t.blockLoss));
  s->setField(0, 0, 3, makeMATLogical(t.rateChange));
  s->setField(0, 0, 4, makeMATLogical(t.invalidDelta));
  s->setField(0, 0, 5, makeMATUInt64(t.minDelta));
  if (t.dataLoss) ORVANE_LOG(warning) << "Data loss detected. Check data loss indicators.";
  if (t.invalidDelta) ORVANE_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  return s;
}

std::pair<std::size_t, std::size_t> chunkMatrixShape(std::size_t n, const ChunkHeader& header) {
  const std::uint64_t product = std::uint64_t{header.gridRows} * header.gridCols;
  if (product == n && (header.gridRows != 0 || header.gridCols != 0)) return {header.gridRows, header.gridCols};
  if (n == 0) return {0, 0};
  return {1, n};
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAuxInSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "ch0", "ch1"}, true, [&](auto set) {
    set(timestamps(chunk, shape));
    set(doubles(chunk, shape, [](const CoreAuxInSample& s) { return s.ch0; }));
    set(doubles(chunk, shape, [](const CoreAuxInSample& s) { return s.ch1; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreComplex>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "value"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(std::make_shared<MATArray<double>>(std::string(), shape.first, shape.second, mxDOUBLE_CLASS,
                                           gather<double>(chunk.data, shape, [](const CoreComplex& s) { return s.real; }),
                                           gather<double>(chunk.data, shape, [](const CoreComplex& s) { return s.imag; })));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreCounterSample>& chunk, bool) {
  const std::pair<std::size_t, std::size_t> shape{1, chunk.size()};
  return recordStruct(chunk, {"header", "timestamp", "counter", "trigger"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(field<std::int32_t>(chunk.data, shape, mxINT32_CLASS, [](const CoreCounterSample& s) { return s.counter; }));
    set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const CoreCounterSample& s) { return s.trigger; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDemodSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  using S = CoreDemodSample;
  return recordStruct(chunk, {"header", "timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1"}, true,
                      [&](auto set) {
                        set(timestamps(chunk, shape));
                        set(doubles(chunk, shape, [](const S& s) { return s.x; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.y; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.frequency; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.phase; }));
                        set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const S& s) { return s.bits; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.auxin0; }));
                        set(doubles(chunk, shape, [](const S& s) { return s.auxin1; }));
                      });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDioSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "bits"}, true, [&](auto set) {
    set(timestamps(chunk, shape));
    set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const CoreDioSample& s) { return s.bits; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDouble>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "value"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(doubles(chunk, shape, [](const CoreDouble& s) { return s.value; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreImpedanceSample>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  using S = CoreImpedanceSample;
  return recordStruct(
      chunk, {"header", "timestamp", "z", "frequency", "phase", "flags", "param0", "param1", "drive", "bias"}, true,
      [&](auto set) {
        set(timestamps(chunk, shape));
        set(std::make_shared<MATArray<double>>(std::string(), shape.first, shape.second, mxDOUBLE_CLASS,
                                               gather<double>(chunk.data, shape, [](const S& s) { return s.realz; }),
                                               gather<double>(chunk.data, shape, [](const S& s) { return s.imagz; })));
        set(doubles(chunk, shape, [](const S& s) { return s.frequency; }));
        set(doubles(chunk, shape, [](const S& s) { return s.phase; }));
        set(field<std::uint32_t>(chunk.data, shape, mxUINT32_CLASS, [](const S& s) { return s.flags; }));
        set(doubles(chunk, shape, [](const S& s) { return s.param0; }));
        set(doubles(chunk, shape, [](const S& s) { return s.param1; }));
        set(doubles(chunk, shape, [](const S& s) { return s.drive; }));
        set(doubles(chunk, shape, [](const S& s) { return s.bias; }));
      });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreInteger>& chunk, bool) {
  const auto shape = chunkMatrixShape(chunk.size(), *chunk.header);
  return recordStruct(chunk, {"header", "timestamp", "value"}, false, [&](auto set) {
    set(timestamps(chunk, shape));
    set(field<std::int64_t>(chunk.data, shape, mxINT64_CLASS, [](const CoreInteger& s) { return s.value; }));
  });
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAsyncReply>& chunk, bool) {
  auto s = std::make_shared<MATStruct>("asyncreply", 1, chunk.size(),
                                       Fields{"timestamp", "sampletimestamp", "command", "resultcode", "tag"});
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const auto& r = chunk.data[i];
    s->setField(0, i, 0, makeMATUInt64(r.timestamp));
    s->setField(0, i, 1, makeMATUInt64(r.sampletimestamp));
    s->setField(0, i, 2, makeMATUInt32(r.command));
    s->setField(0, i, 3, makeMATUInt32(r.resultcode));
    s->setField(0, i, 4, makeMATUInt32(r.tag));
  }
  return s;
}

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CorePwaWave>& chunk, bool) {
  // "oscelect" is kept as files have always spelled it: scripts index the field by that name.
  auto s = std::make_shared<MATStruct>(
      std::string(), 1, chunk.size(),
      Fields{"timestamp", "samplecount", "inputselect", "oscelect", "harmonic", "frequency", "type", "mode",
             "overflow", "commensurable", "binphase", "x", "y", "countbin"});
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const auto& w = chunk.data[i];
    std::vector<double> phase, x, y;
    std::vector<std::uint32_t> count;
    for (const auto& b : w.bins) {
      phase.push_back(b.binphase);
      x.push_back(b.x);
      y.push_back(b.y);
      count.push_back(b.countbin);
    }
    const std::shared_ptr<MATBase> values[] = {
        makeMATUInt64(w.timestamp), makeMATUInt64(w.samplecount), makeMATUInt32(w.inputselect),
        makeMATUInt32(w.oscselect), makeMATUInt32(w.harmonic), makeMATDouble(w.frequency), makeMATUInt8(w.type),
        makeMATUInt8(w.mode), makeMATUInt8(w.overflow), makeMATUInt8(w.commensurable),
        row(std::move(phase), mxDOUBLE_CLASS), row(std::move(x), mxDOUBLE_CLASS), row(std::move(y), mxDOUBLE_CLASS),
        row(std::move(count), mxUINT32_CLASS)};
    for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, i, k, values[k]);
  }
  return s;
}

}  // namespace orvane
