#include "modules/framework/save_names.hpp"

#include <limits>

#include "foundation/text_utils.hpp"

namespace orvane {

std::string cleanSaveFileName(std::string name) {
  unescapeXml(name);
  escapeXml(name);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  // With no separator left, only leading dots could still point outside ("..", ".x").
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) name = "_";
  return name;
}

std::uint64_t nextFreeSaveNumber(const std::filesystem::path& folder, const std::string& name) {
  std::error_code missing;
  if (!std::filesystem::is_directory(folder, missing)) return 0;
  const std::string prefix = name + "_";
  bool found = false;
  std::uint64_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code ignored;
    if (!entry.is_directory(ignored)) continue;
    const std::string component = entry.path().filename().string();
    if (component.size() <= prefix.size() || component.compare(0, prefix.size(), prefix) != 0) continue;
    std::uint64_t number = 0;
    bool valid = true;
    for (std::size_t i = prefix.size(); i < component.size() && valid; ++i) {
      const char c = component[i];
      valid = c >= '0' && c <= '9';
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      valid = valid && number <= std::numeric_limits<std::uint32_t>::max();
    }
    if (!valid) continue;
    if (!found || number > largest) largest = number;
    found = true;
  }
  return found ? largest + 1 : 0;
}

}  // namespace orvane
