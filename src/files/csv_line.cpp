#include "files/csv_line.hpp"

namespace orvane {

bool CsvLine::needsQuoting(std::string_view value, std::string_view separator) {
  for (const char c : value) {
    if (c == '"' || c == '\r' || c == '\n' || separator.find(c) != std::string_view::npos) return true;
  }
  return false;
}

CsvLine& CsvLine::text(std::string_view value) {
  next();
  if (!needsQuoting(value, separator_)) {
    out_.write(value);
    return *this;
  }
  out_.put('"');
  for (const char c : value) {
    if (c == '"') out_.put('"');
    out_.put(c);
  }
  out_.put('"');
  return *this;
}

}  // namespace orvane
