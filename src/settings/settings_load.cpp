#include "settings/settings_load.hpp"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <locale>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane {

namespace pt = boost::property_tree;

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

[[noreturn]] void badToken(std::uint32_t elementType, std::string_view token, const char* why) {
  throw VQException(fmt::format("Invalid {} vector element '{}': {}",
                                vectorElementTypeName(elementType, failWithException), token, why));
}

template <class T>
T parseNumber(std::uint32_t elementType, std::string_view token) {
  const std::string_view text = trimmed(token);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) badToken(elementType, token, "out of range");
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    badToken(elementType, token, "not a number");
  }
  return value;
}

template <class T>
void append(ParsedVector& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.bytes.insert(out.bytes.end(), bytes, bytes + sizeof(T));
  ++out.count;
}

template <class F>
void forEachToken(std::string_view text, F&& f) {
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    if (end > begin) f(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

template <class T>
void parseElements(ParsedVector& out, std::string_view text) {
  forEachToken(text, [&](std::string_view token) { append(out, parseNumber<T>(out.elementType, token)); });
}

template <class T>
void parseComplexElements(ParsedVector& out, std::string_view text) {
  forEachToken(text, [&](std::string_view token) {
    const std::complex<T> value = parseComplexElement<T>(token);
    append(out, value.real());
    append(out, value.imag());
    --out.count;  // two parts, one element
  });
}

}  // namespace

std::optional<std::int64_t> parseSettingsInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> parseSettingsDouble(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail() || !(in >> std::ws).eof()) return std::nullopt;
  return value;
}

std::uint32_t parseVectorType(std::string_view attribute) {
  const std::string_view text = trimmed(attribute);
  std::int64_t code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error == std::errc{} && end == text.data() + text.size() && !text.empty()) {
    return code < 0 || code > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(code);
  }
  return stringToElementType(text);
}

template <class T>
std::complex<T> parseComplexElement(std::string_view token) {
  const std::size_t bar = token.find('|');
  const std::uint32_t type = sizeof(T) == sizeof(float) ? VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT
                                                        : VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
  if (bar == std::string_view::npos) badToken(type, token, "no '|' between real and imaginary part");
  return {parseNumber<T>(type, token.substr(0, bar)), parseNumber<T>(type, token.substr(bar + 1))};
}

template std::complex<float> parseComplexElement<float>(std::string_view);
template std::complex<double> parseComplexElement<double>(std::string_view);

ParsedVector parseVectorText(std::uint32_t elementType, std::string_view text) {
  ParsedVector out;
  out.elementType = elementType;
  switch (elementType) {
    case VQ_VECTOR_ELEMENT_TYPE_UINT8: parseElements<std::uint8_t>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT16: parseElements<std::uint16_t>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT32: parseElements<std::uint32_t>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_UINT64: parseElements<std::uint64_t>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_FLOAT: parseElements<float>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_DOUBLE: parseElements<double>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_ASCIIZ:
      out.bytes.assign(text.begin(), text.end());
      out.bytes.push_back(0);
      out.count = out.bytes.size();
      break;
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT: parseComplexElements<float>(out, text); break;
    case VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE: parseComplexElements<double>(out, text); break;
    default: elementTypeError(elementType);
  }
  return out;
}

std::string settingsLookupKey(std::string_view listedPath, std::string_view device) {
  std::string lower = toLowerAscii(listedPath);
  std::string prefix = "/";
  prefix.append(device).append("/");
  if (const std::size_t at = lower.find(prefix); at != std::string::npos) lower.erase(at, prefix.size());
  std::string key;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] != '/') {
      key += lower[i];
      continue;
    }
    key += '.';
    if (i + 1 < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i + 1]))) key += "ch";
  }
  return key;
}

void orderExtRefNodes(std::vector<std::string>& paths) {
  // Servers list in upper case, connections may hand the paths on in lower case.
  using boost::algorithm::iends_with;
  auto p = paths.begin();
  for (int n = 0;; ++n) {
    const std::string enable = fmt::format("/EXTREFS/{}/ENABLE", n);
    const std::string select = fmt::format("/EXTREFS/{}/DEMODSELECT", n);
    p = std::find_if(p, paths.end(), [&](const std::string& path) { return iends_with(path, enable); });
    if (p == paths.end()) return;
    const auto q = std::find_if(p, paths.end(), [&](const std::string& path) { return iends_with(path, select); });
    if (q != paths.end() && q != p) std::iter_swap(p, q);
  }
}

const pt::ptree* findDeviceSettings(const pt::ptree& root, const std::string& elementName,
                                    const std::string& attributeName, const std::string& value) {
  const auto settings = root.find("settings");
  const pt::ptree& parent = settings != root.not_found() ? settings->second : root;
  for (const auto& [key, element] : parent) {
    if (key != elementName) continue;
    const std::string attribute = element.get<std::string>("<xmlattr>." + attributeName, "unknown");
    if (boost::algorithm::iequals(attribute, value)) return &element;
  }
  return nullptr;
}

}  // namespace orvane
