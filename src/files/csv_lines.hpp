#pragma once

#include <cstdint>
#include <string>

#include "files/csv_file.hpp"
#include "files/csv_structure.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

// The header line and the lines of one element of every sample type that a CSV data file
// holds. `first` is the element that the header line precedes (the wave types size their
// header by it); `timestamped` is the node's flag, which selects the scope layout.

namespace orvane::csv_lines {

#define ORVANE_CSV_LINES(T)                                               \
  void header(CSVFile& file, bool timestamped, const T& first);          \
  void lines(CSVFile& file, bool timestamped, const T& element)

ORVANE_CSV_LINES(CoreTriggerSample);
ORVANE_CSV_LINES(CoreCounterSample);
ORVANE_CSV_LINES(CoreImpedanceSample);
ORVANE_CSV_LINES(CoreAsyncReply);
ORVANE_CSV_LINES(CoreTreeChange);
ORVANE_CSV_LINES(CoreComplex);
ORVANE_CSV_LINES(CoreDouble);
ORVANE_CSV_LINES(CoreDioSample);
ORVANE_CSV_LINES(CoreAuxInSample);
ORVANE_CSV_LINES(CoreDemodSample);
ORVANE_CSV_LINES(std::uint64_t);
ORVANE_CSV_LINES(CoreInteger);
ORVANE_CSV_LINES(std::string);
ORVANE_CSV_LINES(CoreString);
ORVANE_CSV_LINES(CoreVectorData);
ORVANE_CSV_LINES(CoreScopeWave);
ORVANE_CSV_LINES(CorePwaWave);
ORVANE_CSV_LINES(CoreAdvisorWave);
ORVANE_CSV_LINES(CoreSpectrumWave);
ORVANE_CSV_LINES(CoreSweeperWave);

#undef ORVANE_CSV_LINES

}  // namespace orvane::csv_lines

namespace orvane::csv_descriptions {

// The structure-document descriptions of the types that have one.
extern const CsvNodeDescription asyncReply;
extern const CsvNodeDescription auxIn;
extern const CsvNodeDescription complex;
extern const CsvNodeDescription counter;
extern const CsvNodeDescription demod;
extern const CsvNodeDescription dio;
extern const CsvNodeDescription doubleValue;
extern const CsvNodeDescription impedance;
extern const CsvNodeDescription integer;
extern const CsvNodeDescription string;
extern const CsvNodeDescription treeChange;
extern const CsvNodeDescription trigger;
extern const CsvNodeDescription plainString;
extern const CsvNodeDescription plainUint64;
extern const CsvNodeDescription scopeTimestamped;
extern const CsvNodeDescription scope;

}  // namespace orvane::csv_descriptions
