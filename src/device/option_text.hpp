#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The options of one node: option value to (device name, or "all" for a text that applies to
// every device) to option text.
using OptionTable = std::map<std::int32_t, std::map<std::string, std::string>>;

// The generic attributes of a node-properties rule: key to text (keys such as "desc",
// "desc" + device, "unit", "unitattr", "preprocessor", or a keyword).
using NodeAttributes = std::map<std::string, std::string>;

// An option's description and the keywords that name its value.
struct OptionText {
  std::string description;
  std::vector<std::string> keywords;
};

// The stored form of an option: the description alone without keywords, else each keyword in
// double quotes, separated by ", ", then ": " and the description
// ("\"auxin0\", \"auxiliary_input0\": Auxiliary input 1").
std::string composeOptionText(std::string_view description, const std::vector<std::string>& keywords);

// The inverse of composeOptionText. A text not of that form is a description without keywords.
OptionText parseOptionText(std::string_view text);

}  // namespace orvane
