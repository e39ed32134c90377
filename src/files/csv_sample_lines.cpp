#include "files/csv_lines.hpp"

namespace orvane::csv_lines {
namespace {

// Precision of the frequency columns.
constexpr int kFrequencyDigits = 14;

void names(CSVFile& file, std::initializer_list<const char*> columns, unsigned countedLines = 1) {
  CsvLine line = file.line();
  for (const char* column : columns) line.name(column);
  line.end(countedLines);
}

}  // namespace

void header(CSVFile& file, bool, const CoreTriggerSample&) {
  names(file, {"chunk", "timeStamp", "sampleTick", "trigger", "missedTriggers", "awgTrigger", "dio", "sequenceIndex"});
}
void lines(CSVFile& file, bool, const CoreTriggerSample& s) {
  CsvLine line = file.line();
  line.integer(file.chunkCounter).integer(s.timestamp).integer(s.sampleTick).integer(s.trigger);
  line.integer(s.missedTriggers).integer(s.awgTrigger).integer(s.dio).integer(s.sequenceIndex).end();
}

void header(CSVFile& file, bool, const CoreCounterSample&) {
  names(file, {"chunk", "timestamp", "counter", "trigger"});
}
void lines(CSVFile& file, bool, const CoreCounterSample& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).integer(s.counter).integer(s.trigger).end();
}

void header(CSVFile& file, bool, const CoreImpedanceSample&) {
  names(file, {"chunk", "timestamp", "realz", "imagz", "freq", "phase", "flags", "trigger", "param0", "param1",
               "drive", "bias"});
}
void lines(CSVFile& file, bool, const CoreImpedanceSample& s) {
  CsvLine line = file.line();
  line.integer(file.chunkCounter).integer(s.timestamp).real(s.realz).real(s.imagz);
  line.real(s.frequency, kFrequencyDigits).real(s.phase).integer(s.flags).integer(s.trigger);
  line.real(s.param0).real(s.param1).real(s.drive).real(s.bias).end();
}

void header(CSVFile& file, bool, const CoreAsyncReply&) {
  names(file, {"chunk", "timestamp", "sampletimestamp", "command", "resultcode", "tag"});
}
void lines(CSVFile& file, bool, const CoreAsyncReply& s) {
  CsvLine line = file.line();
  line.integer(file.chunkCounter).integer(s.timestamp).integer(s.sampletimestamp).integer(s.command);
  line.integer(static_cast<std::int32_t>(s.resultcode)).integer(s.tag).end();
}

void header(CSVFile& file, bool, const CoreTreeChange&) { names(file, {"chunk", "timestamp", "action", "name"}); }
void lines(CSVFile& file, bool, const CoreTreeChange& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).integer(s.action).text(s.name).end();
}

void header(CSVFile& file, bool, const CoreComplex&) { names(file, {"chunk", "timestamp", "real", "imag"}); }
void lines(CSVFile& file, bool, const CoreComplex& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).real(s.real).real(s.imag).end();
}

void header(CSVFile& file, bool, const CoreDouble&) { names(file, {"chunk", "timestamp", "value"}); }
void lines(CSVFile& file, bool, const CoreDouble& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).real(s.value).end();
}

void header(CSVFile& file, bool, const CoreDioSample&) { names(file, {"chunk", "timestamp", "bits"}); }
void lines(CSVFile& file, bool, const CoreDioSample& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).integer(s.bits).end();
}

void header(CSVFile& file, bool, const CoreAuxInSample&) { names(file, {"chunk", "timestamp", "ch0", "ch1"}); }
void lines(CSVFile& file, bool, const CoreAuxInSample& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).real(s.ch0).real(s.ch1).end();
}

void header(CSVFile& file, bool, const CoreDemodSample&) {
  names(file, {"chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"});
}
void lines(CSVFile& file, bool, const CoreDemodSample& s) {
  CsvLine line = file.line();
  line.integer(file.chunkCounter).integer(s.timestamp).real(s.x).real(s.y).real(s.frequency, kFrequencyDigits);
  line.real(s.phase).integer(s.bits).integer(s.trigger).real(s.auxin0).real(s.auxin1).end();
}

void header(CSVFile& file, bool, const std::uint64_t&) { names(file, {"chunk", "value"}); }
void lines(CSVFile& file, bool, const std::uint64_t& value) {
  file.line().integer(file.chunkCounter).integer(value).end();
}

void header(CSVFile& file, bool, const CoreInteger&) { names(file, {"chunk", "timestamp", "value"}); }
void lines(CSVFile& file, bool, const CoreInteger& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).integer(s.value).end();
}

// The header lines of the two string types count two lines.
void header(CSVFile& file, bool, const std::string&) { names(file, {"chunk", "value"}, 2); }
void lines(CSVFile& file, bool, const std::string& value) {
  file.line().integer(file.chunkCounter).text(value).end();
}

void header(CSVFile& file, bool, const CoreString&) { names(file, {"chunk", "timestamp", "value"}, 2); }
void lines(CSVFile& file, bool, const CoreString& s) {
  file.line().integer(file.chunkCounter).integer(s.timestamp).text(s.value).end();
}

}  // namespace orvane::csv_lines
