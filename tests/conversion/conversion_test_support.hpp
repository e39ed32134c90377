#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../samples/event_builder.hpp"
#include "conversion/conversion_session.hpp"
#include "device/node_path.hpp"

namespace orvane::testing {

// A client session that answers from fixed values and records what it was asked.
class FakeConversionSession final : public ConversionSession {
 public:
  double getTimeBase(const std::string& path) override {
    timeBaseRequests.push_back(path);
    return timeBase;
  }
  double getMaxDemodRate(const std::string& path) override {
    demodRateRequests.push_back(path);
    return maxDemodRate;
  }
  std::string getString(const NodePath& path) override {
    stringRequests.push_back(path.str());
    const auto found = strings.find(path.str());
    return found == strings.end() ? std::string() : found->second;
  }

  double timeBase = 1.0 / 60e6;
  double maxDemodRate = 14e6;
  std::map<std::string, std::string> strings;
  std::vector<std::string> timeBaseRequests;
  std::vector<std::string> demodRateRequests;
  std::vector<std::string> stringRequests;
};

}  // namespace orvane::testing
