#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "files/csv_line.hpp"
#include "files/csv_structure.hpp"
#include "files/output_file.hpp"
#include "files/save_file_base.hpp"

namespace orvane {

class CSVInterface;
struct ChunkHeader;
struct ContinuousTime;

// The CSV output of one node path: numbered data files with one line per sample (several per
// wave), for module nodes numbered chunk-header files with one line per chunk, and the node's
// entry in its interface's structure document. A data file is split before a sample once it
// holds `maxLines` counted lines or more than `maxBytes` bytes; the next one starts with its
// header line. Its streams are open only while its node is visited.
class CSVFile final : public SaveFileBase {
 public:
  CSVFile(std::string nodePath, std::string baseDirectory, std::string directoryName, CSVInterface& owner);

  // Starts the chunk lists of the next save (the counts of "chunk_count" and "chunk_size").
  void clearFileState() override;

  // Moves to the next data file (and chunk-header file) when the open one is full.
  void splitIfFull();

  // Opens the data file (see `openFile`) and lists it when this is its first opening.
  void openDataFile();

  // Appends a chunk's sample count to the chunk list.
  void addChunkSize(std::uint64_t count);

  // Uses the number format of the named locale: its decimal point, never digit grouping. ""
  // is the process environment's locale. Nothing when the name is the current one. An
  // unknown name throws `VQException` "bad locale name" and changes nothing.
  void setLocale(const std::string& name);

  // Opens the chunk-header file of the current file number, when not open.
  void openHeaderFile();

  // Writes a chunk's line to the chunk-header file, after the file's header line when it is
  // new. `header` may be null: its 26 fields stay empty.
  void writeChunkHeader(std::uint64_t count, const ContinuousTime& status, const ChunkHeader* header);

  // Closes both streams; `abandonStreams` does so without throwing, after another error.
  void closeStreams();
  void abandonStreams() noexcept;

  // A new line of the open data file.
  CsvLine line() { return CsvLine(stream, separator, decimalPoint, lineCount); }

  // What the node's entry says of its files in the current directory.
  CsvNodeCounts counts() const;

  OutputFile headerStream;
  bool newHeaderFile = true;  // the next chunk-header line starts a new chunk-header file
  CSVInterface& owner;
  std::string separator = "; ";
  std::string localeName = "C";
  char decimalPoint = '.';
  bool writeHeaderLine = true;
  std::uint64_t maxLines = 1048576;
  std::uint64_t maxBytes = 209715200;
  std::uint64_t chunkCounter = 0;  // the "chunk" number of the next chunk
  std::string chunkSizes;          // sample counts since the last close, each followed by a blank
  std::uint64_t chunkSizeCount = 0;
  std::string dataFiles;           // data files made in this directory, each followed by a blank
  std::uint64_t dataFileCount = 0;
  std::string headerFiles;         // chunk-header files made in this directory, blank-separated

 protected:
  void directoryChanged() override;
};

// The decimal point of the named locale ("" the environment's). Throws `VQException` "bad
// locale name" for a name the system does not know.
char localeDecimalPoint(const std::string& name);

}  // namespace orvane
