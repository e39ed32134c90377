#include <cstring>
#include <optional>
#include <span>

#include "files/csv_lines.hpp"
#include "foundation/logging.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane::csv_lines {
namespace {

// Precision of the frequency-like columns of the wave types.
constexpr int kWaveFrequencyDigits = 16;

void logUnknownScopeFormat(const CoreScopeWave& wave) {
  ORVANE_LOG(error) << "Unknown scope sample format " << static_cast<unsigned>(wave.sampleFormat())
                    << " in CSVFile.";
}

// The samples of a wave's selected vector, owned or in place.
template <class T>
std::span<const T> samples(const ScopeSampleVector<T>& owned, const T* inPlace, std::uint64_t inPlaceCount) {
  if (!owned.empty()) return {owned.data(), owned.size()};
  if (inPlace != nullptr) return {inPlace, static_cast<std::size_t>(inPlaceCount)};
  return {};
}

std::span<const std::int16_t> int16Samples(const CoreScopeWave& w) {
  return samples(w.int16Samples, w.int16SamplesRef, w.samplesRefCount);
}
std::span<const std::int32_t> int32Samples(const CoreScopeWave& w) {
  return samples(w.int32Samples, w.int32SamplesRef, w.samplesRefCount);
}
std::span<const float> floatSamples(const CoreScopeWave& w) {
  return samples(w.floatSamples, w.floatSamplesRef, w.samplesRefCount);
}

// The number of samples that a wave's line holds in the selected layout; empty for an unknown
// sample format.
std::optional<std::size_t> scopeSampleCount(bool timestamped, const CoreScopeWave& w) {
  if (!timestamped) return int16Samples(w).size();
  switch (w.sampleFormat()) {
    case 0: return int16Samples(w).size();
    case 1: return int32Samples(w).size();
    case 2: return floatSamples(w).size();
    default: return std::nullopt;
  }
}

template <class T>
T readElement(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class T>
void integerElements(CsvLine& line, const ByteVector& data) {
  for (std::size_t at = 0; at + sizeof(T) <= data.size(); at += sizeof(T)) line.integer(readElement<T>(&data[at]));
}

template <class T>
void complexElements(CsvLine& line, const ByteVector& data) {
  for (std::size_t at = 0; at + 2 * sizeof(T) <= data.size(); at += 2 * sizeof(T)) {
    char buffer[96];
    char* p = buffer;
    *p++ = '(';
    p = std::to_chars(p, buffer + 47, static_cast<double>(readElement<T>(&data[at])), std::chars_format::general, 6)
            .ptr;
    *p++ = ',';
    p = std::to_chars(p, buffer + 94, static_cast<double>(readElement<T>(&data[at + sizeof(T)])),
                      std::chars_format::general, 6).ptr;
    *p++ = ')';
    for (char* c = buffer; c != p; ++c) {
      if (*c == '.') *c = line.decimalPoint();
    }
    line.text(std::string_view(buffer, static_cast<std::size_t>(p - buffer)));
  }
}

template <class Signals, class Write>
void signalLines(CSVFile& file, std::uint64_t timestamp, const Signals& signals, Write write) {
  for (const auto& [name, values] : signals) {
    CsvLine line = file.line();
    line.integer(file.chunkCounter).integer(timestamp).integer(values.size()).text(name);
    for (const auto& value : values) write(line, name, value);
    line.end();
  }
}

void waveSignalsHeader(CSVFile& file, std::uint64_t sampleCount) {
  CsvLine line = file.line();
  line.name("chunk").name("timestamp").name("size").name("fieldname").pad(sampleCount).end();
}

}  // namespace

void header(CSVFile& file, bool, const CoreVectorData&) {
  file.line().name("chunk").name("timestamp").name("size").name("vector").end();
}

void lines(CSVFile& file, bool, const CoreVectorData& vector) {
  CsvLine line = file.line();
  line.integer(file.chunkCounter).integer(vector.timestamp);
  const ByteVector empty;
  const ByteVector& data = vector.data ? *vector.data : empty;
  const std::size_t size = vectorElementSize(vector.elementType);
  switch (vector.elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_UINT8:
      line.integer(data.size());
      for (const std::uint8_t byte : data) line.text(std::string_view(reinterpret_cast<const char*>(&byte), 1));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT16:
      line.integer(data.size() / size);
      integerElements<std::uint16_t>(line, data);
      break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT32:
      line.integer(data.size() / size);
      integerElements<std::uint32_t>(line, data);
      break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT64:
      line.integer(data.size() / size);
      integerElements<std::uint64_t>(line, data);
      break;
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT:
      line.integer(data.size() / size);
      for (std::size_t at = 0; at + 4 <= data.size(); at += 4) line.real(readElement<float>(&data[at]));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE:
      line.integer(data.size() / size);
      for (std::size_t at = 0; at + 8 <= data.size(); at += 8) line.real(readElement<double>(&data[at]));
      break;
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT:
      line.integer(data.size() / size);
      complexElements<float>(line, data);
      break;
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE:
      line.integer(data.size() / size);
      complexElements<double>(line, data);
      break;
    case VQ_VECTOR_ELEMENT_TYPE_ASCIIZ:
      if (data.empty()) {
        line.integer(0).empty();
      } else {
        line.integer(1).text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      }
      break;
    default:
      line.integer(0).empty();
      break;
  }
  line.end();
}

void header(CSVFile& file, bool timestamped, const CoreScopeWave& first) {
  CsvLine line = file.line();
  const std::optional<std::size_t> n = scopeSampleCount(timestamped, first);
  if (!timestamped) {
    line.name("chunk").name("timestamp").name("dt").name("scopechannel").name("triggerchannel");
    line.name("bwlimit").name("samplecount").name("wave");
  } else {
    line.name("chunk").name("timestamp").name("triggertimestamp").name("dt");
    for (const char* group : {"channelenable_", "channelinput_"}) {
      for (int c = 0; c < 4; ++c) line.name(std::string(group) + char('0' + c));
    }
    line.name("triggerenable").name("triggerinput");
    for (const char* group : {"channelbwlimit_", "channelmath_", "channelscaling_", "channeloffset_"}) {
      for (int c = 0; c < 4; ++c) line.name(std::string(group) + char('0' + c));
    }
    line.name("sequencenumber").name("segmentnumber").name("totalsegments").name("blocknumber");
    line.name("totalsamples").name("datatransfermode").name("blockmarker").name("flags").name("sampleformat");
    line.name("samplecount").name("wave");
    if (!n) logUnknownScopeFormat(first);
  }
  if (n && *n > 1) line.pad(*n - 1);
  line.end();
}

void lines(CSVFile& file, bool timestamped, const CoreScopeWave& w) {
  CsvLine line = file.line();
  line.integer(file.chunkCounter).integer(w.timestamp);
  if (!timestamped) {
    const auto values = int16Samples(w);
    line.real(w.dt).integer(w.channelinput[0]).integer(w.triggerinput).integer(w.channelbwlimit[0]);
    line.integer(values.size());
    for (const std::int16_t v : values) line.integer(v);
    line.end();
    return;
  }
  line.integer(w.triggertimestamp).real(w.dt);
  for (const std::uint8_t v : w.channelenable) line.integer(v);
  for (const std::uint8_t v : w.channelinput) line.integer(v);
  line.integer(w.triggerenable).integer(w.triggerinput);
  for (const std::uint8_t v : w.channelbwlimit) line.integer(v);
  for (const std::uint8_t v : w.channelmath) line.integer(v);
  for (const float v : w.channelscaling) line.real(v);
  for (const double v : w.channeloffset) line.real(v);
  line.integer(w.sequencenumber).integer(w.segmentnumber).integer(w.totalsegments).integer(w.blocknumber);
  line.integer(w.totalsamples).integer(w.datatransfermode).integer(w.blockmarker).integer(w.flags);
  line.integer(w.sampleformat);
  switch (w.sampleFormat()) {
    case 0: {
      const auto values = int16Samples(w);
      line.integer(values.size());
      for (const std::int16_t v : values) line.integer(v);
      break;
    }
    case 1: {
      const auto values = int32Samples(w);
      line.integer(values.size());
      for (const std::int32_t v : values) line.integer(v);
      break;
    }
    case 2: {
      const auto values = floatSamples(w);
      line.integer(values.size());
      for (const float v : values) line.real(v);
      break;
    }
    default:
      line.empty();
      logUnknownScopeFormat(w);
      break;
  }
  line.end();
}

void header(CSVFile& file, bool, const CorePwaWave&) {
  CsvLine line = file.line();
  for (const char* column : {"chunk", "timestamp", "samplecount", "frequency", "harmonic", "inputselect",
                             "oscselect", "mode", "type", "overflow", "commensurable"}) {
    line.name(column);
  }
  line.end();
}

void lines(CSVFile& file, bool, const CorePwaWave& w) {
  CsvLine first = file.line();
  first.integer(file.chunkCounter).integer(w.timestamp).integer(w.samplecount).real(w.frequency, kWaveFrequencyDigits);
  first.integer(w.harmonic).integer(w.inputselect).integer(w.oscselect);
  first.integer(w.mode).integer(w.type).integer(w.overflow).integer(w.commensurable).end();
  const auto binLine = [&](const char* name, auto field) {
    CsvLine line = file.line();
    line.integer(file.chunkCounter).integer(w.timestamp).integer(w.bins.size()).name(name);
    for (const PwaBin& bin : w.bins) field(line, bin);
    line.end();
  };
  binLine("binphase", [](CsvLine& l, const PwaBin& b) { l.real(b.binphase); });
  binLine("x", [](CsvLine& l, const PwaBin& b) { l.real(b.x); });
  binLine("y", [](CsvLine& l, const PwaBin& b) { l.real(b.y); });
  binLine("countbin", [](CsvLine& l, const PwaBin& b) { l.integer(b.countbin); });
}

void header(CSVFile& file, bool, const CoreAdvisorWave& first) { waveSignalsHeader(file, first.sampleCount); }
void lines(CSVFile& file, bool, const CoreAdvisorWave& w) {
  signalLines(file, w.timestamp, w.signals, [](CsvLine& l, const std::string&, double v) { l.real(v); });
}

void header(CSVFile& file, bool, const CoreSpectrumWave& first) { waveSignalsHeader(file, first.sampleCount); }
void lines(CSVFile& file, bool, const CoreSpectrumWave& w) {
  signalLines(file, w.timestamp, w.signals, [](CsvLine& l, const std::string&, double v) { l.real(v); });
}

void header(CSVFile& file, bool, const CoreSweeperWave& first) { waveSignalsHeader(file, first.sampleCount); }
void lines(CSVFile& file, bool, const CoreSweeperWave& w) {
  signalLines(file, w.timestamp, w.signals, [](CsvLine& l, const std::string& name, double v) {
    const bool wide = name == "frequency" || name == "frequencypwr" || name == "grid";
    l.real(v, wide ? kWaveFrequencyDigits : 6);
  });
  signalLines(file, w.timestamp, w.integerSignals,
              [](CsvLine& l, const std::string&, std::int64_t v) { l.integer(static_cast<std::uint64_t>(v)); });
}

}  // namespace orvane::csv_lines
