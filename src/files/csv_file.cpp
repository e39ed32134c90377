#include "files/csv_file.hpp"

#include <locale>
#include <stdexcept>

#include <fmt/format.h>

#include "files/csv_interface.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/continuous_time.hpp"

namespace orvane {
namespace {

constexpr const char* kChunkHeaderColumns[] = {
    "chunk_number",     "chunk_size",        "last_timestamp",     "fill_holes",        "min_delta",
    "data_loss",        "block_loss",        "rate_change",        "invalid_delta",     "trigger",
    "system_time",      "created_timestamp", "changed_timestamp",  "flags",             "module_flags",
    "chunk_size_bytes", "history_name",      "history_status",     "history_group_ndex", "history_color",
    "history_active_row", "sw-trigger_number", "grid_columns",     "grid_rows",         "grid_reserved",
    "grid_mode",        "grid_operation",    "grid_direction",     "grid_repetitions",  "grid_col_delta",
    "grid_col_offset",  "grid_row_delta",    "grid_row_offset",    "grid_bandwidth",    "grid_center",
    "grid_nenbw"};
static_assert(std::size(kChunkHeaderColumns) == 36);

}  // namespace

char localeDecimalPoint(const std::string& name) {
  try {
    const std::locale locale(name.c_str());
    return std::use_facet<std::numpunct<char>>(locale).decimal_point();
  } catch (const std::runtime_error&) {
    ORVANE_THROW(VQException("bad locale name"));
  }
}

CSVFile::CSVFile(std::string nodePath, std::string baseDirectory, std::string directoryName, CSVInterface& owner)
    : SaveFileBase(std::move(nodePath), std::move(baseDirectory), std::move(directoryName), "csv"), owner(owner) {}

void CSVFile::clearFileState() {
  chunkSizes.clear();
  chunkSizeCount = 0;
}

void CSVFile::directoryChanged() {
  newHeaderFile = true;
  dataFiles.clear();
  dataFileCount = 0;
  headerFiles.clear();
  chunkSizes.clear();
  chunkSizeCount = 0;
}

void CSVFile::splitIfFull() {
  if (lineCount < maxLines && currentBytes <= maxBytes) return;
  headerStream.close();
  newHeaderFile = true;
  closeFile();
  openDataFile();
}

void CSVFile::openDataFile() {
  if (!openFile(false)) return;
  dataFiles += makeFileName("");
  dataFiles += ' ';
  ++dataFileCount;
}

void CSVFile::addChunkSize(std::uint64_t count) {
  fmt::format_to(std::back_inserter(chunkSizes), "{} ", count);
  ++chunkSizeCount;
}

void CSVFile::setLocale(const std::string& name) {
  if (name == localeName) return;
  decimalPoint = localeDecimalPoint(name);
  localeName = name;
}

void CSVFile::openHeaderFile() {
  if (headerStream.isOpen()) return;
  const bool replace = overwrite && newHeaderFile;
  headerStream.open(makeFilePath("_header"), replace ? OutputFile::Mode::replace : OutputFile::Mode::append);
}

void CSVFile::writeChunkHeader(std::uint64_t count, const ContinuousTime& status, const ChunkHeader* header) {
  std::uint64_t lines = 0;
  if (newHeaderFile) {
    if (!headerFiles.empty()) headerFiles += ' ';
    headerFiles += makeFileName("_header");
    CsvLine names(headerStream, separator, decimalPoint, lines);
    for (const char* column : kChunkHeaderColumns) names.name(column);
    names.end();
    newHeaderFile = false;
  }
  CsvLine line(headerStream, separator, decimalPoint, lines);
  line.integer(chunkCounter).integer(count).integer(status.lastTimestamp).integer(status.fillHoles);
  line.integer(status.minDelta).integer(status.dataLoss).integer(status.blockLoss).integer(status.rateChange);
  line.integer(status.invalidDelta).integer(status.timestamp);
  if (header == nullptr) {
    for (int i = 0; i < 26; ++i) line.empty();
    line.end();
    return;
  }
  std::string name = header->name;
  unescapeXml(name);
  line.integer(header->systemTime).integer(header->createdTimestamp).integer(header->changedTimestamp);
  line.integer(header->flags).integer(header->moduleFlags).integer(header->chunkSizeBytes).text(name);
  line.integer(header->status).integer(header->groupIndex).integer(header->color).integer(header->activeRow);
  line.integer(header->triggerNumber).integer(header->gridCols).integer(header->gridRows);
  line.integer(header->gridReserved).name(gridModeText(header->gridMode));
  line.name(gridOperationText(header->gridOperation)).name(gridDirectionText(header->gridDirection));
  line.integer(header->gridRepetitions).real(header->gridColDelta).real(header->gridColOffset);
  line.real(header->gridRowDelta).real(header->gridRowOffset).real(header->bandwidth).real(header->center);
  line.real(header->nenbw);
  line.end();
}

void CSVFile::closeStreams() {
  headerStream.close();
  closeStream();
}

void CSVFile::abandonStreams() noexcept {
  headerStream.abandon();
  abandonStream();
}

CsvNodeCounts CSVFile::counts() const {
  CsvNodeCounts result;
  result.files = dataFiles;
  while (!result.files.empty() && result.files.back() == ' ') result.files.pop_back();
  result.headerFiles = headerFiles;
  result.fileCount = dataFileCount;
  result.chunkCount = chunkSizeCount;
  result.chunkSizes = chunkSizes;
  while (!result.chunkSizes.empty() && result.chunkSizes.back() == ' ') result.chunkSizes.pop_back();
  return result;
}

}  // namespace orvane
