#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/save_file_base.hpp"

namespace orvane {

struct ChunkHeader;

// The values of one point line of a ZView file, as the template's placeholders name them.
struct ZViewPoint {
  double frequency = 0.0;
  int frequencyDigits = 6;  // digits after the point of ${frequency}
  double phase = 0.0;
  double realz = 0.0;
  double imagz = 0.0;
  double absz = 0.0;
  double phasez = 0.0;
  std::variant<std::uint64_t, std::int64_t> flags = std::uint64_t{0};
  double param0 = 0.0;
  double param1 = 0.0;
  double drive = 0.0;
  double bias = 0.0;
  std::variant<std::uint64_t, std::int64_t> timestamp = std::uint64_t{0};
  std::uint64_t counter = 0;
  double timeSec = 0.0;
};

// The text of the template that a missing "savefile_template.txt" is created with: 25 lines
// of 1000 characters in all, each ending in CR LF; the last line is the point line.
std::string_view zviewDefaultTemplate();

// The path of the user's ZView template: `webServerFolder()` / "savefile_template.txt".
std::string zviewTemplatePath();

// The ZView text file of one node path (extension "txt"): a "ZPLOT2 ASCII" header block and
// one line per point, both from the user's template, which every new object reads again (an
// edited template takes effect at the next file object). Made with a missing template, it
// creates the default one first.
class ZViewFile final : public SaveFileBase {
 public:
  // Loads the template; throws `VQException` when a missing template cannot be created.
  ZViewFile(std::string nodePath, std::string baseDirectory, std::string directoryName);

  // Writes the header block for `header` with ${numpoints} `numPoints`; adds its line feeds
  // to `lineCount`. Throws std::runtime_error "could not convert calendar time to local time"
  // when the header's time has no local time.
  void writeHeader(const ChunkHeader& header, std::uint64_t numPoints);

  // Writes one point line; adds 1 to `lineCount` and `pointCount`.
  void writePoint(const ZViewPoint& point);

  std::uint64_t pointCount = 0;               // point lines in the open file: ${counter}
  std::optional<std::uint64_t> firstTimestamp;  // of the first impedance sample of this object
  double timeBase = 0.0;                      // seconds per timestamp tick
  std::uint64_t maxLines = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t maxBytes = 209715200;
  SaveTemplate saveTemplate;

 private:
  // The point line cut at its placeholders: literal text, then the placeholder to fill
  // (-1 for none), so that a point costs no search.
  struct Segment {
    std::string literal;
    int placeholder;
  };
  std::vector<Segment> line_;
};

}  // namespace orvane
