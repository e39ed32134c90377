#include "samples/sample_paths.hpp"

#include <regex>
#include <string>

namespace orvane {

struct SamplePathPattern::Compiled {
  std::regex regex;
};

SamplePathPattern::SamplePathPattern(std::string_view pattern)
    : compiled_(std::make_unique<const Compiled>(
          Compiled{std::regex(std::string(pattern), std::regex::ECMAScript | std::regex::icase |
                                                        std::regex::optimize)})) {}

SamplePathPattern::~SamplePathPattern() = default;

bool SamplePathPattern::matches(std::string_view path) const {
  return std::regex_match(path.begin(), path.end(), compiled_->regex);
}

const SamplePathPattern& auxinSamplePathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/auxins/[0-9]+/sample");
  return pattern;
}

const SamplePathPattern& boxcarSamplePathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/boxcars/[0-9]+/sample");
  return pattern;
}

const SamplePathPattern& counterSamplePathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/cnts/[0-9]+/sample");
  return pattern;
}

const SamplePathPattern& demodSamplePathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/demods/[0-9]+/sample");
  return pattern;
}

const SamplePathPattern& impedanceSamplePathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/imps/[0-9]+/sample");
  return pattern;
}

const SamplePathPattern& pidStreamPathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)");
  return pattern;
}

const SamplePathPattern& triggerSamplePathRegex() {
  static const SamplePathPattern pattern("/dev[0-9]+/triggers/streams/[0-9]+/sample");
  return pattern;
}

}  // namespace orvane
