#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/asm_entry.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer::testing {

// A planner over a hand-built program tree: one program entry per node, in chain order.
class PlannerFixture : public ::testing::Test {
 protected:
  explicit PlannerFixture(std::uint32_t deviceCode = 1) : constants(getDeviceConstants(deviceCode)) {
    config.deviceCode = static_cast<std::int32_t>(deviceCode);
  }

  void makePlanner() {
    asmCommands = std::make_shared<AsmCommands>(
        config.deviceCode, [](const std::string&) {}, [this] { return ++registers; });
    planner = std::make_unique<PrefetchPlanner>(
        config, constants, asmCommands,
        PrefetchPlanner::Names{[this] { return ++registers; },
                               [this](const std::string& p) { return p + std::to_string(labels++); }},
        [this](const std::string& text) { warnings.push_back(text); });
  }

  std::shared_ptr<Waveform> wave(std::uint64_t samples, const std::string& name = "") {
    auto w = std::make_shared<Waveform>(name.empty() ? "w" + std::to_string(waves++) : name, WaveformKind::Generated,
                                        &constants);
    w->signal = Signal(std::vector<double>(samples, 0.5), 1);
    w->markedForLoad = true;
    return w;
  }

  // A node with its own program entry.
  std::shared_ptr<Node> node(NodeType type, std::shared_ptr<Waveform> w = nullptr) {
    program.emplace_back(static_cast<std::int32_t>(program.size() + 1));
    auto n = Node::create(type, program.back().asmId);
    n->waveform = std::move(w);
    if (type == NodeType::play || type == NodeType::table) {
      n->playSettings.channelMask = 1;
      n->playSettings.rate = -1;
      n->playSettings.noWaveform = !n->waveform;
    }
    program.back().node = n;
    return n;
  }
  std::shared_ptr<Node> play(std::shared_ptr<Waveform> w) { return node(NodeType::play, std::move(w)); }

  // Links `nodes` into a chain and returns its head.
  static std::shared_ptr<Node> chain(const std::vector<std::shared_ptr<Node>>& nodes) {
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
    return nodes.empty() ? nullptr : nodes.front();
  }

  // Makes the planner with the root in front of `tree` and prepares.
  void prepare(const std::shared_ptr<Node>& tree) {
    makePlanner();
    program.insert(program.begin(), asmCommands->nodeLoad());
    planner->setRoot(program.front(), tree);
    planner->prepare();
  }

  // Node types along the chain from `start`, as their names.
  static std::vector<std::string> types(const std::shared_ptr<Node>& start) {
    std::vector<std::string> out;
    for (auto n = start; n; n = n->next) out.push_back(nodeTypeToString(n->type));
    return out;
  }

  static std::vector<std::string> mnemonics(const std::vector<AsmEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
      if (e.instruction.opcode == -1) continue;
      out.push_back(e.instruction.opcode == 2 ? "label" : getMnemonic(e.instruction.opcode));
    }
    return out;
  }

  DeviceConstants constants;
  PrefetchPlanner::Config config;
  std::shared_ptr<AsmCommands> asmCommands;
  std::unique_ptr<PrefetchPlanner> planner;
  std::vector<AsmEntry> program;
  std::vector<std::string> warnings;
  std::int32_t registers = 0;
  int labels = 0;
  int waves = 0;
};

}  // namespace orvane::sequencer::testing
