#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Fills "$name$" placeholders of a template, e.g. node-path templates such as
// "/$device$/awgs/$index$/elf/data". A placeholder without a value stays as it is, so a
// caller must know that an unfilled template is not an error here.
class PlaceholderFormatter {
public:
  // A formatter with the single pair name -> value.
  PlaceholderFormatter(std::string_view name, std::string value);

  // Sets the value of "$name$": replaces an existing pair's value, else appends the pair.
  void add(std::string_view name, std::string value);

  // The template with every placeholder replaced by its value. A placeholder is a "$", the
  // shortest non-empty run of characters after it, and the next "$"; matches never overlap
  // and scanning goes on after each one.
  std::string format(std::string_view text) const;

private:
  // (key with its dollar signs, value), in insertion order.
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace orvane
