#include "files/csv_structure.hpp"

#include <ctime>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fmt/format.h>

#include "files/csv_file.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string localDate() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return fmt::format("{:04d}-{}-{:02d} {:02d}:{:02d}:{:02d}", local.tm_year + 1900, kMonths[local.tm_mon],
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void putEntry(pt::ptree& directory, const std::string& key, const CsvNodeDescription& description,
              const CsvNodeCounts& counts) {
  pt::ptree node;
  node.put("<xmlattr>.key", key);
  node.put("type.<xmlattr>.description", description.type);
  node.put("files", counts.files);
  node.put("header_files", counts.headerFiles);
  node.put("file_count", counts.fileCount);
  node.put("chunk_count", counts.chunkCount);
  node.put("chunk_size", counts.chunkSizes);
  pt::ptree signals;
  for (const CsvColumn& column : description.columns) {
    pt::ptree& col = signals.push_back({column.key, pt::ptree()})->second;
    col.put("<xmlattr>.name", column.name);
    col.put("<xmlattr>.datatype", column.datatype);
    col.put("<xmlattr>.signal", column.signal);
  }
  node.add_child("signals", std::move(signals));
  directory.push_back({"node", std::move(node)});
}

}  // namespace

std::string structureElementName(const std::string& directory) {
  bool valid = !directory.empty() && !(directory[0] >= '0' && directory[0] <= '9') && directory[0] != '-';
  for (const char c : directory) valid = valid && isNameChar(c);
  if (valid) return directory;
  std::string name;
  if (directory.empty() || (directory[0] >= '0' && directory[0] <= '9') || directory[0] == '-') name = "_";
  for (const char c : directory) name += isNameChar(c) ? c : '_';
  return name;
}

void CsvStructure::putHeader(const std::string& author, const std::string& description) {
  date_ = localDate();
  author_ = author;
  description_ = description;
}

CsvStructure::Directory* CsvStructure::find(const std::string& name) {
  for (Directory& directory : directories_) {
    if (directory.name == name) return &directory;
  }
  return nullptr;
}

void CsvStructure::describe(const std::string& directoryName, const std::string& key,
                            const CsvNodeDescription& description, std::shared_ptr<const CSVFile> file) {
  Directory* directory = find(directoryName);
  if (directory == nullptr) directory = &directories_.emplace_back(Directory{directoryName, {}, {}});
  const auto known = directory->index.find(key);
  if (known != directory->index.end()) {
    Entry& entry = *known->second;
    entry.description = &description;
    entry.file = std::move(file);
    entry.frozen.reset();
    directory->entries.splice(directory->entries.end(), directory->entries, known->second);
    return;
  }
  directory->entries.push_back(Entry{key, &description, std::move(file), std::nullopt});
  directory->index.emplace(key, std::prev(directory->entries.end()));
}

void CsvStructure::freeze(const std::string& directoryName, const std::string& key) {
  Directory* directory = find(directoryName);
  if (directory == nullptr) return;
  const auto known = directory->index.find(key);
  if (known == directory->index.end()) return;
  Entry& entry = *known->second;
  if (!entry.frozen) entry.frozen = entry.file->counts();
}

bool CsvStructure::hasNodes() const {
  for (const Directory& directory : directories_) {
    if (!directory.entries.empty()) return true;
  }
  return false;
}

std::string CsvStructure::toXml() const {
  pt::ptree document;
  pt::ptree& root = document.put_child("root", pt::ptree());
  pt::ptree& header = root.put_child("header", pt::ptree());
  header.put("version", 1);
  header.put("date", date_);
  header.put("sessionID", "sessionID");
  header.put("author", author_);
  header.put("description", description_);
  for (const Directory& directory : directories_) {
    const std::string element = structureElementName(directory.name);
    pt::ptree& tree = root.push_back({element, pt::ptree()})->second;
    if (element != directory.name) tree.put("<xmlattr>.name", directory.name);
    for (const Entry& entry : directory.entries) {
      putEntry(tree, entry.key, *entry.description, entry.frozen ? *entry.frozen : entry.file->counts());
    }
  }
  std::ostringstream out;
  pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  return out.str();
}

void CsvStructure::clearNodes() { directories_.clear(); }

}  // namespace orvane
