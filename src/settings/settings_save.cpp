#include "settings/settings_save.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fmt/format.h>

#include "device/device_option.hpp"
#include "device/device_type.hpp"
#include "files/output_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/revision.hpp"
#include "foundation/vector_element_type.hpp"
#include "foundation/xml_document.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

namespace pt = boost::property_tree;

namespace {

template <class T>
std::vector<T> typedElements(const CoreVectorData& value) {
  const std::size_t count = value.data->size() / sizeof(T);
  std::vector<T> elements(count);
  if (count > 0) std::memcpy(elements.data(), value.data->data(), count * sizeof(T));
  return elements;
}

// Shortest text that reads back to the same float: 9 significant digits suffice.
std::string floatText(float value) { return fmt::format("{:.9g}", value); }

template <class T>
void appendElement(std::string& out, const T& element) {
  if constexpr (std::is_same_v<T, float>) {
    out += floatText(element);
  } else if constexpr (std::is_same_v<T, double>) {
    out += settingsDoubleText(element);
  } else {
    out += fmt::format("{}", element);
  }
}

template <class T>
std::string joinElements(const CoreVectorData& value) {
  std::string out;
  bool first = true;
  for (const T& element : typedElements<T>(value)) {
    if (!first) out += ',';
    first = false;
    appendElement(out, element);
  }
  return out;
}

template <class T>
std::string joinComplexElements(const CoreVectorData& value) {
  const std::vector<T> parts = typedElements<T>(value);
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (i > 0) out += ',';
    appendElement(out, parts[i]);
    out += '|';
    appendElement(out, parts[i + 1]);
  }
  return out;
}

// The value a vector or complex node saves: the last sample of its last chunk, else the
// node's last value.
template <class T>
const T& savedValue(const vqData<T>& node) {
  const auto& chunks = node.chunks();
  if (!chunks.empty() && chunks.back() && !chunks.back()->data.empty()) {
    return chunks.back()->data.back();
  }
  return node.lastValue();
}

constexpr std::uint8_t kTransferErrorFlag = 2;

// The settings file's XML: the layout of boost's XML writer with an indent of two spaces (one
// element per line, an element without text or children as "<name/>", attributes in their order,
// comments kept), lines ending in CR LF. Texts are written so that the reader, which trims the
// white space around a text and folds runs of it into one space, takes back exactly what was
// written: a save keeps the rest of the file it replaces as it was.

// Markup characters as entities; control characters, a NUL byte and line ends among them, as
// character references, which no reader folds or trims.
void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("&#{};", static_cast<int>(c));
        } else {
          out += c;
        }
    }
  }
}

// An element's text. A space that starts the text or follows another is a character reference;
// the spaces that end it are a character-data section, since the reader trims a space at the end
// even where a reference wrote it.
void appendText(std::string& out, std::string_view text) {
  const std::size_t body = text.find_last_not_of(' ') + 1;
  for (std::size_t i = 0; i < body; ++i) {
    if (text[i] == ' ' && (i == 0 || text[i - 1] == ' ')) {
      out += "&#32;";
    } else {
      appendEscaped(out, text.substr(i, 1));
    }
  }
  if (body < text.size()) out.append("<![CDATA[").append(text.size() - body, ' ').append("]]>");
}

void appendIndent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// `element` under `key` at `level`; the document itself is level -1 and has no tags.
void appendElement(std::string& out, const std::string& key, const pt::ptree& element, int level) {
  const std::string attributes = "<xmlattr>";
  const std::string comment = "<xmlcomment>";
  const std::string text = "<xmltext>";
  bool elements = false;
  bool attributesOnly = element.data().empty();
  for (const auto& [name, child] : element) {
    if (name == attributes) continue;
    attributesOnly = false;
    if (name != text) {
      elements = true;
      break;
    }
  }
  if (element.data().empty() && element.empty()) {
    if (level >= 0) {
      appendIndent(out, level);
      out.append("<").append(key).append("/>\r\n");
    }
    return;
  }
  if (level >= 0) {
    appendIndent(out, level);
    out.append("<").append(key);
    if (const auto found = element.get_child_optional(attributes)) {
      for (const auto& [name, value] : *found) {
        out.append(" ").append(name).append("=\"");
        appendEscaped(out, value.data());
        out += '"';
      }
    }
    out += attributesOnly ? "/>\r\n" : elements ? ">\r\n" : ">";
  }
  // Text, own or of a text child, stands on a line of its own among child elements.
  const auto appendTextOf = [&](const std::string& value) {
    if (elements) appendIndent(out, level + 1);
    appendText(out, value);
    if (elements) out += "\r\n";
  };
  if (!element.data().empty()) appendTextOf(element.data());
  for (const auto& [name, child] : element) {
    if (name == attributes) continue;
    if (name == comment) {
      appendIndent(out, level + 1);
      out.append("<!--").append(child.data()).append("-->\r\n");
    } else if (name == text) {
      appendTextOf(child.data());
    } else {
      appendElement(out, name, child, level + 1);
    }
  }
  if (level >= 0 && !attributesOnly) {
    if (elements) appendIndent(out, level);
    out.append("</").append(key).append(">\r\n");
  }
}

}  // namespace

std::string settingsDoubleText(double value) { return fmt::format("{:.17g}", value); }

pt::ptree loadSettingsFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return {};
  try {
    return readXml(path, pt::xml_parser::trim_whitespace);
  } catch (const pt::xml_parser_error& e) {
    throw VQException("Error reading settings file " + path + ": " + e.message() +
                      " (line " + std::to_string(e.line()) + ")");
  }
}

pt::ptree& writeSettingsHeader(pt::ptree& document, const Revision& revision,
                               std::int64_t modifiedSeconds) {
  auto found = document.find("settings");
  pt::ptree& settings =
      found != document.not_found() ? found->second : document.push_back({"settings", {}})->second;
  settings.put("<xmlattr>.format", 6);
  settings.put("head", "");
  settings.put("head.version", std::to_string(revision.major) + "." + std::to_string(revision.minor));
  settings.put("head.revision", std::to_string(revision.build));
  settings.put("head.modified", std::to_string(modifiedSeconds));
  return settings;
}

pt::ptree& writeSettingsHeader(pt::ptree& document, const Revision& revision) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return writeSettingsHeader(document, revision,
                             std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void writeDeviceHeader(pt::ptree& deviceElement, const DeviceType& type,
                       const std::string& device) {
  std::ostringstream typeText;
  typeText << type;
  deviceElement.put("<xmlattr>.deviceType", typeText.str());
  deviceElement.put("<xmlattr>.deviceSerial", device);
  pt::ptree& options = deviceElement.put("options", "");
  options.clear();
  for (DeviceOption option : type.getOptions()) {
    options.add("option", deviceOptionName(option, type.getFamily()));
  }
}

std::string settingsNodeKey(const std::string& path, const std::string& device) {
  std::string key = "nodes";
  bool leading = true;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = path.find('/', begin);
    const std::string part = path.substr(begin, end == std::string::npos ? end : end - begin);
    if (leading && (part.empty() || part == device)) {
      // Leading empty levels and device-name levels name no settings level.
    } else {
      leading = false;
      key += '.';
      if (!part.empty() && part.front() >= '0' && part.front() <= '9') key += "ch";
      key += part;
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return key;
}

std::string writeStringVector(const CoreVectorData& value) {
  const auto& bytes = *value.data;
  std::size_t length = 0;
  while (length < bytes.size() && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

std::string writeVectorElements(std::uint32_t elementType, const CoreVectorData& value) {
  switch (elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_UINT8: return joinElements<std::uint8_t>(value);
    case VQ_VECTOR_ELEMENT_TYPE_UINT16: return joinElements<std::uint16_t>(value);
    case VQ_VECTOR_ELEMENT_TYPE_UINT32: return joinElements<std::uint32_t>(value);
    case VQ_VECTOR_ELEMENT_TYPE_UINT64: return joinElements<std::uint64_t>(value);
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT: return joinElements<float>(value);
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE: return joinElements<double>(value);
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT: return joinComplexElements<float>(value);
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE: return joinComplexElements<double>(value);
    default: return {};
  }
}

void writeVectorValue(std::uint32_t elementType, const std::string& key, pt::ptree& deviceElement,
                      const CoreVectorData& value) {
  if (elementType == VQ_VECTOR_ELEMENT_TYPE_ASCIIZ) {
    deviceElement.put(key, writeStringVector(value)).put("<xmlattr>.vectortype", 6);
    return;
  }
  if (vectorElementSize(elementType) == 0) {
    ORVANE_LOG(error) << "Unsupported CoreVectorData type " << elementType
                      << " found while saving settings " << key;
    return;
  }
  deviceElement.put(key, writeVectorElements(elementType, value))
      .put("<xmlattr>.vectortype", vectorElementTypeName(elementType, failWithException));
}

void writeComplexValue(const std::string& key, pt::ptree& deviceElement, double real,
                       double imag) {
  pt::ptree element;
  element.put("real", settingsDoubleText(real));
  element.put("imag", settingsDoubleText(imag));
  element.put("<xmlattr>.complextype", "double");
  deviceElement.put_child(key, element);
}

void writeDeviceNodes(pt::ptree& deviceElement, const CoreNodeTree& tree,
                      const std::string& device) {
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    // The level after the leading "/" names the device; a path without "/" is kept.
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos) {
      const std::size_t next = path.find('/', slash + 1);
      const std::string second =
          path.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
      if (second != device) continue;
    }
    const std::string key = settingsNodeKey(path, device);
    if (const auto* vector = dynamic_cast<const vqData<CoreVectorData>*>(node.get())) {
      const CoreVectorData& value = savedValue(*vector);
      if (value.flags & kTransferErrorFlag) {
        ORVANE_LOG(error) << "Vector transfer error while saving settings. Path: " << key;
      }
      writeVectorValue(value.elementType, key, deviceElement, value);
    } else if (const auto* complex = dynamic_cast<const vqData<CoreComplex>*>(node.get())) {
      const CoreComplex& value = savedValue(*complex);
      writeComplexValue(key, deviceElement, value.real, value.imag);
    } else if (const auto* integer = dynamic_cast<const vqData<CoreInteger>*>(node.get())) {
      // Integers keep every digit: their double form would lose those above 2^53.
      deviceElement.put(key, std::to_string(savedValue(*integer).value));
    } else if (const auto* text = dynamic_cast<const vqData<CoreString>*>(node.get())) {
      deviceElement.put(key, savedValue(*text).value);
    } else {
      deviceElement.put(key, settingsDoubleText(node->lastValueAsDouble()));
    }
  }
}

void ptreeToFile(const pt::ptree& document, const std::string& path) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  appendElement(text, "", document, -1);
  OutputFile file;
  try {
    file.open(path, OutputFile::Mode::replace);
    file.write(text);
    file.close();
  } catch (const VQException& e) {
    file.abandon();
    throw VQException("Unable to write to file " + path + ": " + e.what());
  }
}

}  // namespace orvane
