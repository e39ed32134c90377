#pragma once

#include <memory>
#include <string_view>

// The node-path patterns by which the system recognises the sample streams of an instrument.

namespace orvane {

// A node-path pattern, compiled once: case-insensitive and always matched against the whole
// path. Immutable, so it may be shared between threads.
class SamplePathPattern {
 public:
  explicit SamplePathPattern(std::string_view pattern);
  ~SamplePathPattern();
  SamplePathPattern(const SamplePathPattern&) = delete;
  SamplePathPattern& operator=(const SamplePathPattern&) = delete;

  // True when the whole path matches the pattern, in any letter case.
  bool matches(std::string_view path) const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
};

// "/dev[0-9]+/auxins/[0-9]+/sample"
const SamplePathPattern& auxinSamplePathRegex();
// "/dev[0-9]+/boxcars/[0-9]+/sample"
const SamplePathPattern& boxcarSamplePathRegex();
// "/dev[0-9]+/cnts/[0-9]+/sample"
const SamplePathPattern& counterSamplePathRegex();
// "/dev[0-9]+/demods/[0-9]+/sample"
const SamplePathPattern& demodSamplePathRegex();
// "/dev[0-9]+/imps/[0-9]+/sample"
const SamplePathPattern& impedanceSamplePathRegex();
// "/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)"
const SamplePathPattern& pidStreamPathRegex();
// "/dev[0-9]+/triggers/streams/[0-9]+/sample"
const SamplePathPattern& triggerSamplePathRegex();

}  // namespace orvane
