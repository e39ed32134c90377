#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "simserver/node_tree.hpp"

namespace orvane::sim {

// The instrument side of program-image uploads to AWG sequencer cores: an image written to a
// core's "elf/data" node resets the core's "elf/progress" node to 0, and the following reads
// of that node see it climb to 100 in steps of 20, as an instrument loading the image reports
// it. Four fault switches: a stall value at which the progress stops climbing, a crawl that
// keeps it moving by a hair per read (a load that never finishes and never looks stuck), an
// instrument whose progress reads 100 throughout (never showing that it took the image), and a
// busy instrument that refuses images.
//
// What a caller must know: it runs on the simulation's thread. The simulation asks it before
// an image is taken (`refusal`), tells it after one was taken (`imageTaken`) and before every
// plain get (`beforeRead`).
class AwgModel {
 public:
  // Stores a value into a node and pushes it to subscribers (the simulation's change).
  using Change = std::function<void(const std::string& path, SimNode& node, SimValue value)>;

  // Integer percent at which every upload's progress stops (0 for none).
  static constexpr const char* stallPath = "/sim/fault/awg/stall";
  // Integer 1 / 0: a loading core's progress gains `crawlStep` per read instead of `progressStep`.
  static constexpr const char* crawlPath = "/sim/fault/awg/crawl";
  // Integer 1 / 0: an image leaves the progress at 100, so no reading after it is below 100.
  static constexpr const char* stuckPath = "/sim/fault/awg/stuck";
  // Integer 1 / 0: images are refused with the busy status.
  static constexpr const char* busyPath = "/sim/fault/awg/busy";
  // The result code of a busy instrument.
  static constexpr std::uint16_t busyCode = 0x9012;
  // Progress gained per read of a loading core.
  static constexpr double progressStep = 20.0;
  // Progress gained per read while crawling: 10,000 reads from 0 to 100.
  static constexpr double crawlStep = 0.01;

  AwgModel(NodeTree& tree, Change change) : tree_(tree), change_(std::move(change)) {}

  void addControls();
  // Applies a set of one of the control nodes above; false for any other path.
  bool applyControl(const std::string& path, const SimValue& value);

  // Why the image node `path` refuses an image now (the busy switch), or nothing.
  std::optional<std::string> refusal(const SimNode& imageNode) const;
  // The image node at `path` took an image: its core starts loading.
  void imageTaken(const std::string& path);
  // A read of a loading core's progress node moves it on.
  void beforeRead(const std::string& path);

 private:
  NodeTree& tree_;
  Change change_;
  double stallAt_ = 0;
  bool crawl_ = false;
  bool stuck_ = false;
  bool busy_ = false;
  // Progress node paths of the cores that are loading an image.
  std::map<std::string, bool> loading_;
};

}  // namespace orvane::sim
