#include "error_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace orvane::brevixmon {

namespace {

using Json = nlohmann::ordered_json;

int32_t severityOf(const Json& value) {
  // Integers are held in range as fractions are: 4294967296 is a huge severity, not 0.
  if (value.is_number_unsigned()) {
    return static_cast<int32_t>(std::min<uint64_t>(value.get<uint64_t>(), std::numeric_limits<int32_t>::max()));
  }
  if (value.is_number_integer()) {
    return static_cast<int32_t>(std::clamp<int64_t>(value.get<int64_t>(), std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return 0;
    const double limited = std::clamp(std::trunc(number), double(std::numeric_limits<int32_t>::min()),
                                      double(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(limited);
  }
  throw Json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

}  // namespace

std::vector<int32_t> parseErrorSeverities(const std::string& text) {
  std::vector<int32_t> severities;
  if (text.empty()) return severities;
  const Json document = Json::parse(text);
  const Json& messages = document.at("messages");
  if (!messages.is_array()) {
    throw Json::type_error::create(302, std::string("type must be array, but is ") + messages.type_name(),
                                   &messages);
  }
  severities.reserve(messages.size());
  for (const Json& message : messages) severities.push_back(severityOf(message.at("severity")));
  return severities;
}

bool hasSevereError(const std::vector<int32_t>& severities) {
  return std::any_of(severities.begin(), severities.end(), [](int32_t severity) { return severity > 1; });
}

}  // namespace orvane::brevixmon
