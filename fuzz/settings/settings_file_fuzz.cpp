// The instrument settings file, a user's file: any bytes must be read or refused with
// VQException, never crash. A file that is read must survive a save and a load unchanged:
//
// - The document. A save reads the file it replaces and keeps everything in it but the entries
//   of the instruments it saves, so the document written back must read as the same document.
// - The settings. Each device entry a load can find (below "settings", or at the top in the older
//   layout) holds the values a load would set. Those the load accepts are put into nodes of the
//   kind the load reads each as (an integer, a double, a text, a complex value, a vector), the
//   nodes are written into a new entry as a save writes an instrument's nodes, and that file is
//   read back: every value must come back the same, of the same kind, and no other (a string
//   vector as its text up to its first zero byte, which ends it).
//
// Both files go through the reading path of a user's file and the writer of a save; a save
// replaces a file through a temporary file that it syncs, so the run's folder lies in memory
// where there is one.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/revision.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/vector_element_type.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "samples/vector_data.hpp"
#include "settings/settings_load.hpp"
#include "settings/settings_save.hpp"

#include "../fresh_input.hpp"
#include "../input_file.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDirectory;
namespace pt = boost::property_tree;
using namespace orvane;

// The instrument the values are saved from. Its name holds a space, which no element name can:
// a save drops leading levels named like the instrument, so no level of a key may be taken for it.
const std::string kDevice = "dev 1";

// One value as a load sets it.
struct Setting {
  enum class Kind { integer, number, text, complex, vector } kind = Kind::text;
  std::int64_t integer = 0;
  double real = 0.0;
  double imag = 0.0;
  std::string text;
  ParsedVector vector;
};

using Settings = std::map<std::string, Setting>;  // by key below "nodes"

bool sameDouble(double a, double b) {
  return std::signbit(a) == std::signbit(b) && (a == b || (std::isnan(a) && std::isnan(b)));
}

template <class T>
bool sameFloats(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at + sizeof(T) <= a.size(); at += sizeof(T)) {
    T x;
    T y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    // A NaN's payload is no setting: every NaN is written "nan" (with its sign).
    if (!sameDouble(x, y)) return false;
  }
  return true;
}

// The text of a string vector: its bytes up to the first zero, which ends the string on the
// instrument and in a saved file alike (a file's text may hold a zero as "&#0;", which a load passes
// on and a save cannot write).
std::string_view asciizText(const ParsedVector& v) {
  const auto* bytes = reinterpret_cast<const char*>(v.bytes.data());
  return std::string_view(bytes, strnlen(bytes, v.bytes.size()));
}

bool sameVector(const ParsedVector& a, const ParsedVector& b) {
  if (a.elementType != b.elementType) return false;
  if (a.elementType == VQ_VECTOR_ELEMENT_TYPE_ASCIIZ) return asciizText(a) == asciizText(b);
  if (a.count != b.count) return false;
  switch (a.elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT:
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT: return sameFloats<float>(a.bytes, b.bytes);
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE:
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE: return sameFloats<double>(a.bytes, b.bytes);
    default: return a.bytes == b.bytes;
  }
}

// Whether `number` is the value of `integer`, as both set a node alike. A double without fraction
// below 1e17 is written without point or exponent and read back as an integer; a negative zero is
// written "-0" and so comes back as the integer 0.
bool sameValue(std::int64_t integer, double number) {
  return std::fabs(number) < 0x1p63 && number == static_cast<double>(integer) &&
         static_cast<std::int64_t>(number) == integer;
}

bool same(const Setting& a, const Setting& b) {
  if (a.kind == Setting::Kind::integer && b.kind == Setting::Kind::number) return sameValue(a.integer, b.real);
  if (a.kind == Setting::Kind::number && b.kind == Setting::Kind::integer) return sameValue(b.integer, a.real);
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Setting::Kind::integer: return a.integer == b.integer;
    case Setting::Kind::number: return sameDouble(a.real, b.real);
    case Setting::Kind::text: return a.text == b.text;
    case Setting::Kind::complex: return sameDouble(a.real, b.real) && sameDouble(a.imag, b.imag);
    case Setting::Kind::vector: return sameVector(a.vector, b.vector);
  }
  return false;
}

bool sameSettings(const Settings& a, const Settings& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || !same(x->second, y->second)) return false;
  }
  return true;
}

// Whether an element name can be a level of the key a load looks up: the load lower-cases the
// path the server lists, puts "ch" before a level that starts with a digit and splits the key at
// every ".".
bool reachable(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (const char c : name) {
    if (c == '.' || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

double complexPart(const pt::ptree& element, const char* part) {
  const auto child = element.get_child_optional(part);
  const std::optional<double> value = child ? parseSettingsDouble(child->data()) : std::nullopt;
  if (!value) throw VQException("no number");
  return *value;
}

// The settings below `nodes` that a load can reach: the first element of each name on every
// level, as a key lookup finds it. Every element is converted, reached or not: a load refuses the
// whole entry, throwing VQException, where one does not convert.
void collect(const pt::ptree& nodes, const std::string& key, bool reached, Settings& out) {
  std::set<std::string> seen;
  for (const auto& [name, child] : nodes) {
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    const bool first = seen.insert(name).second;
    const bool reachedHere = reached && first && reachable(name);
    const std::string childKey = key.empty() ? name : key + "." + name;
    Setting setting;
    if (child.get_child_optional("<xmlattr>.complextype")) {
      setting.kind = Setting::Kind::complex;
      setting.real = complexPart(child, "real");
      setting.imag = complexPart(child, "imag");
    } else if (const auto type = child.get_optional<std::string>("<xmlattr>.vectortype")) {
      const std::uint32_t code = parseVectorType(*type);
      // A type outside the table is logged and sets nothing.
      if (code > VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) continue;
      setting.kind = Setting::Kind::vector;
      setting.vector = parseVectorText(code, child.data());
    } else {
      bool branch = false;
      for (const auto& grandchild : child) {
        branch |= grandchild.first != "<xmlattr>" && grandchild.first != "<xmlcomment>";
      }
      if (branch) {
        collect(child, childKey, reachedHere, out);
        continue;
      }
      // A text node's value is its text; every other node's is the number the text spells.
      if (const std::optional<std::int64_t> integer = parseSettingsInteger(child.data())) {
        setting.kind = Setting::Kind::integer;
        setting.integer = *integer;
      } else if (const std::optional<double> number = parseSettingsDouble(child.data())) {
        setting.kind = Setting::Kind::number;
        setting.real = *number;
      } else {
        setting.text = child.data();
      }
    }
    if (reachedHere) out.emplace(childKey, std::move(setting));
  }
}

// The entries a load can find, each with its settings, or none where the load refuses it.
std::vector<std::optional<Settings>> entriesOf(const pt::ptree& document) {
  const auto settings = document.find("settings");
  const pt::ptree& parent = settings != document.not_found() ? settings->second : document;
  std::vector<std::optional<Settings>> entries;
  for (const auto& [name, entry] : parent) {
    if (name != "deviceSettings") continue;
    const auto nodes = entry.get_child_optional("nodes");
    if (!entry.get_child_optional("options") || !nodes) {
      entries.emplace_back();
      continue;
    }
    Settings found;
    try {
      collect(*nodes, "", true, found);
      entries.emplace_back(std::move(found));
    } catch (const VQException&) {
      entries.emplace_back();
    }
  }
  return entries;
}

// The node of an instrument that holds `setting`.
std::shared_ptr<VqNode> nodeOf(const Setting& setting) {
  switch (setting.kind) {
    case Setting::Kind::integer: return std::make_shared<vqData<CoreInteger>>(true, CoreInteger(setting.integer));
    case Setting::Kind::number: return std::make_shared<vqData<CoreDouble>>(true, CoreDouble(setting.real));
    case Setting::Kind::text: return std::make_shared<vqData<CoreString>>(true, CoreString(0, setting.text));
    case Setting::Kind::complex:
      return std::make_shared<vqData<CoreComplex>>(true, CoreComplex(0, setting.real, setting.imag));
    case Setting::Kind::vector: {
      CoreVectorData value;
      value.elementType = setting.vector.elementType;
      *value.data = setting.vector.bytes;
      return std::make_shared<vqData<CoreVectorData>>(true, value);
    }
  }
  std::abort();
}

// A document with one entry holding `settings` as a save writes them.
pt::ptree savedDocument(const Settings& settings) {
  CoreNodeTree tree;
  for (const auto& [key, setting] : settings) {
    std::string path = "/" + kDevice + "/" + key;
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(kDevice.size()) + 2, path.end(), '.', '/');
    std::shared_ptr<VqNode> node = nodeOf(setting);
    node->setName(path);
    tree.emplace(path, std::move(node));
  }
  pt::ptree document;
  pt::ptree& entry = writeSettingsHeader(document, Revision(), 1700000000).add_child("deviceSettings", pt::ptree{});
  entry.put("options", "");
  // A save of an instrument without settings nodes writes no "nodes", which a load refuses; the
  // entries here stand for instruments that have some.
  entry.put("nodes", "");
  writeDeviceNodes(entry, tree, kDevice);
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::setLogLevel(logging::fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDirectory run("fuzz_settings_file", TempDirectory::Place::memory);
  orvane::fuzz::forgetEarlierLogLines();

  pt::ptree document;
  try {
    document = loadSettingsFile(orvane::fuzz::inputFile(data, size));
  } catch (const VQException&) {
    return 0;
  }

  // Written back as a save writes it, the document reads as it did.
  const std::string again = (run.path() / "again.xml").string();
  ptreeToFile(document, again);
  if (loadSettingsFile(again) != document) __builtin_trap();

  // Saved from instruments that hold them, the settings of each entry read as they did.
  const std::string saved = (run.path() / "saved.xml").string();
  for (const std::optional<Settings>& settings : entriesOf(document)) {
    if (!settings) continue;
    ptreeToFile(savedDocument(*settings), saved);
    const std::vector<std::optional<Settings>> back = entriesOf(loadSettingsFile(saved));
    if (back.size() != 1 || !back[0] || !sameSettings(*back[0], *settings)) __builtin_trap();
  }
  return 0;
}
