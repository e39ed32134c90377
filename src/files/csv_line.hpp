#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/output_file.hpp"

namespace orvane {

// Writes the fields of one line of a CSV file straight into the file's buffer: fields joined
// by the separator, numbers in the C format with the file's decimal point and never grouped,
// text quoted as RFC 4180 does when it holds a separator character, a quote, CR or LF, so that
// no value can forge a column or a row. `end` closes the line and counts it.
class CsvLine {
 public:
  CsvLine(OutputFile& out, const std::string& separator, char decimalPoint, std::uint64_t& lineCount)
      : out_(out), separator_(separator), decimalPoint_(decimalPoint), lineCount_(lineCount) {}

  // An integer in decimal; single bytes and bools as numbers.
  template <std::integral I>
  CsvLine& integer(I value) {
    next();
    char* p = out_.reserve(24);
    if constexpr (std::same_as<I, bool>) {
      *p = value ? '1' : '0';
      out_.advance(1);
    } else if constexpr (sizeof(I) == 1) {
      out_.advance(static_cast<std::size_t>(std::to_chars(p, p + 24, static_cast<int>(value)).ptr - p));
    } else {
      out_.advance(static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - p));
    }
    return *this;
  }

  // A floating-point value in general notation with `digits` significant digits.
  CsvLine& real(double value, int digits = 6) {
    next();
    char* p = out_.reserve(40);
    char* end = std::to_chars(p, p + 40, value, std::chars_format::general, digits).ptr;
    if (decimalPoint_ != '.') {
      for (char* c = p; c != end; ++c) {
        if (*c == '.') *c = decimalPoint_;
      }
    }
    out_.advance(static_cast<std::size_t>(end - p));
    return *this;
  }

  // A text value, quoted when it needs to be.
  CsvLine& text(std::string_view value);

  // A text written as it is: column names and other fixed texts.
  CsvLine& name(std::string_view value) {
    next();
    out_.write(value);
    return *this;
  }

  // An empty field.
  CsvLine& empty() {
    next();
    return *this;
  }

  // `count` separators without content (the unnamed columns of a header line).
  CsvLine& pad(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) out_.write(separator_);
    return *this;
  }

  // Ends the line with a line feed; it counts `lines` toward the file's line count.
  void end(unsigned lines = 1) {
    out_.put('\n');
    lineCount_ += lines;
  }

  char decimalPoint() const { return decimalPoint_; }

  // True when `value` must be quoted under `separator`.
  static bool needsQuoting(std::string_view value, std::string_view separator);

 private:
  void next() {
    if (!first_) out_.write(separator_);
    first_ = false;
  }

  OutputFile& out_;
  const std::string& separator_;
  char decimalPoint_;
  std::uint64_t& lineCount_;
  bool first_ = true;
};

}  // namespace orvane
