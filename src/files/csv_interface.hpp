#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "files/csv_file.hpp"
#include "files/csv_structure.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/core_node_visitor_for.hpp"

namespace orvane {

class VqNode;

// The state of one CSV save: one `CSVFile` per node path written, the structure document, and
// the numbered directory the files go to. `write` appends a tree to the files, `close` writes
// "structure.xml" and starts the bookkeeping of the next save. What the save engine changes
// between writes (`separator`, `setDirectoryNumber`) and `bytesWritten` are public. Used by one
// thread at a time; files are closed between calls.
class CSVInterface {
 public:
  // Stores the arguments; makes no directory and opens no file. `separator` is checked when
  // a write uses it.
  CSVInterface(std::string baseDirectory, std::string directoryName, std::uint64_t directoryNumber,
               std::uint64_t chunkOffset, std::string separator, bool overwrite);
  CSVInterface(const CSVInterface&) = delete;
  CSVInterface& operator=(const CSVInterface&) = delete;
  ~CSVInterface();

  // Writes every node of `tree` in path order with the number format of locale `localeName`
  // and returns the largest chunk count among the nodes (0 for an empty tree, which makes
  // nothing). Throws `VQException` for an empty separator or one holding a quote, CR or LF,
  // "bad locale name" for an unknown locale, for a separator holding the locale's decimal
  // point (before any file is touched), and for a file that cannot be made or written;
  // the nodes written before stay written.
  std::uint64_t write(const CoreNodeTree& tree, const std::string& localeName);

  // Writes "structure.xml" into the current numbered directory (whole or not at all) and
  // starts the next save's chunk lists and byte counts. A document without node entries does
  // not replace an existing "structure.xml"; a missing directory is logged and nothing is
  // written.
  void close();

  // Bytes of the data files since the last close.
  std::uint64_t bytesWritten() const;

  // The files move to directory `number` at their next write.
  void setDirectoryNumber(std::uint64_t number) { directoryNumber = number; }

  CsvStructure structure;
  std::string author = "Orvane AG";
  std::string description = "Arvenic Data Structure";
  std::map<std::string, std::shared_ptr<CSVFile>> files;
  std::string baseDirectory;
  std::string directoryName;
  std::uint64_t directoryNumber;
  std::uint64_t chunkOffset;
  std::string separator;
  bool overwrite;
};

// Writes `document` as "structure.xml" into `directory`, whole or not at all. A missing
// directory is logged at error severity ("Directory to write structure.xml does not exist: ")
// and nothing is written; a document without node entries never replaces an existing file.
// Throws `VQException` when the file cannot be written.
void writeStructureFile(const CsvStructure& document, const std::filesystem::path& directory);

// Writes one node into its `CSVFile`: the lines of the node's sample type, the chunk-header
// lines of a module node and the node's entry in the structure document. Types without lines
// (the TRV vector types, nodes without data) write nothing.
class CSVNodeVisitor final : public CoreNodeVisitorFor<CSVNodeVisitor> {
 public:
  CSVNodeVisitor(std::string baseDirectory, std::shared_ptr<CSVFile> file);

  // Visits `node`, then closes the file's streams, also when the visit throws (then without
  // replacing a file by a partly written one).
  void write(const VqNode& node);

 private:
  friend class CoreNodeVisitorFor<CSVNodeVisitor>;
  template <class T>
  void visitNode(const vqData<T>& node);
  void visitNode(const VqNodeNone&) {}

  // The common course of every type that writes lines.
  template <class T>
  void writeNode(const vqData<T>& node, bool lastValueType, const CsvNodeDescription* description);

  std::string baseDirectory_;
  std::shared_ptr<CSVFile> file_;
};

extern template class CoreNodeVisitorFor<CSVNodeVisitor>;

}  // namespace orvane
