#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane {

class CSVFile;

// One data column of a node type as "structure.xml" describes it.
struct CsvColumn {
  const char* key;       // "col1", "col2", ...
  const char* name;      // readable name
  const char* datatype;  // "uint64", "double", ...
  const char* signal;    // short signal name, "-" when none
};

// The type description text and the column list of one node type.
struct CsvNodeDescription {
  const char* type;
  std::span<const CsvColumn> columns;
};

// What the entry of a node says about its files in one numbered directory.
struct CsvNodeCounts {
  std::string files;        // data file names separated by blanks
  std::string headerFiles;  // chunk-header file names separated by blanks
  std::uint64_t fileCount = 0;
  std::uint64_t chunkCount = 0;
  std::string chunkSizes;   // sample count of every chunk, separated by blanks
};

// The document that becomes "structure.xml": a header and, per numbered directory, one entry
// per node path, in the order of their last writes. An entry reads its counts from the node's
// file when the document is written, unless the file has since moved to another directory
// (`freeze` keeps the counts it had). Finding and moving an entry costs no search over the
// other entries.
class CsvStructure {
 public:
  // Sets the header's texts and its date to the local time now. Throws std::runtime_error
  // "could not convert calendar time to local time" when the local time cannot be found.
  void putHeader(const std::string& author, const std::string& description);

  // Makes `key` the last entry of `directory`, replacing its former entry there.
  void describe(const std::string& directory, const std::string& key, const CsvNodeDescription& description,
                std::shared_ptr<const CSVFile> file);

  // Keeps the present counts of the entry of `key` in `directory`, if there is one.
  void freeze(const std::string& directory, const std::string& key);

  // True when some directory holds an entry.
  bool hasNodes() const;

  // The XML text of the document.
  std::string toXml() const;

  // Forgets every entry; the header stays.
  void clearNodes();

 private:
  struct Entry {
    std::string key;
    const CsvNodeDescription* description;
    std::shared_ptr<const CSVFile> file;
    std::optional<CsvNodeCounts> frozen;
  };
  struct Directory {
    std::string name;
    std::list<Entry> entries;
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
  };
  Directory* find(const std::string& name);

  std::string date_;
  std::string author_;
  std::string description_;
  std::list<Directory> directories_;  // in the order of their first entries
};

// The element name under which "structure.xml" holds a numbered directory: the name itself
// when it is a valid XML name without ".", else the name with every other character than an
// ASCII letter, digit, "_" or "-" as "_", and "_" in front of a leading digit or "-".
std::string structureElementName(const std::string& directory);

}  // namespace orvane
