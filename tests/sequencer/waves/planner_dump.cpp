// Plans a program read from standard input and prints the planned chain as JSON, for the
// independent replay of the cache decisions (cache_replay.py).
//
// Input lines: "wave ID SAMPLES" defines a one-channel waveform; "play ID [LENGTH]" plays it
// (LENGTH samples, 0 or absent for all); "wtrig" waits for a trigger; "end" ends a program, and
// the next lines start another (one output line each: a replay of many programs then pays the
// program's start once, which in a sanitizer build is most of its time). The program runs on
// device code 1. Output: {"allFits": bool, "nodes": [...]} with one object per node of the
// root's chain: type, wave id, the cache allocation [position, size, segments, mask] of a
// load, the release mode of a play and the chain index of the load it plays from; "error" holds
// the text of a cache refusal (the allocations made before it are listed).
//
// With "--asm FILE" it also builds each program and writes its instruction records to FILE ("{}"
// in it replaced by the program's number, counted from 0) in
// the text form of the assembler's cases ("mnemonic d.. f.. s.. <lead> [immediates] @label",
// "name:" for a label), for the independent word decoder. Registers are numbered 1 to 15 in
// turn, which is all the decoder looks at.

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/record_text.hpp"
#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/waves/cache.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

using namespace orvane::sequencer;

namespace {

std::string recordLine(const Assembler& r) {
  if (r.opcode == 2) return r.label + ":";
  return testing::recordText(r);
}

// Plans the program of the next input lines, up to "end" or the end of the input, and prints it.
// False when no line was left.
bool planNext(const std::string& asmFile, int number) {
  const DeviceConstants constants = getDeviceConstants(1);
  std::int32_t registers = 0;
  int labels = 0;
  const auto nextRegister = [&registers] { return registers = registers % 15 + 1; };
  auto asmCommands = std::make_shared<AsmCommands>(1, [](const std::string&) {}, nextRegister);
  std::vector<AsmEntry> program{asmCommands->nodeLoad()};
  std::map<int, std::shared_ptr<Waveform>> waves;
  std::map<const Waveform*, int> ids;
  std::shared_ptr<Node> head;
  std::shared_ptr<Node> last;
  std::string line;
  bool any = false;
  while (std::getline(std::cin, line)) {
    any = true;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "end") break;
    if (word.empty()) continue;
    std::shared_ptr<Node> node;
    if (word == "wave") {
      int id = 0;
      std::uint64_t samples = 0;
      in >> id >> samples;
      auto w = std::make_shared<Waveform>("w" + std::to_string(id), WaveformKind::Generated, &constants);
      w->signal = Signal(std::vector<double>(samples, 0.25), 1);
      waves[id] = w;
      ids[w.get()] = id;
      continue;
    }
    program.emplace_back(1);
    if (word == "play") {
      int id = 0;
      std::int32_t length = 0;
      in >> id >> length;
      node = Node::create(NodeType::play, program.back().asmId);
      node->waveform = waves.at(id);
      node->sizeOverride = length;
      node->playSettings.channelMask = 1;
    } else {
      node = Node::create(NodeType::wtrig, program.back().asmId);
    }
    program.back().node = node;
    if (last) {
      last->next = node;
    } else {
      head = node;
    }
    last = node;
  }
  if (!any) return false;
  PrefetchPlanner::Config config;
  config.deviceCode = 1;
  PrefetchPlanner planner(config, constants, asmCommands,
                          {nextRegister,
                           [&labels](const std::string& p) { return p + std::to_string(labels++); }},
                          [](const std::string&) {});
  planner.setRoot(program.front(), head);
  planner.prepare();
  std::string error;
  try {
    planner.plan();
  } catch (const CacheException& e) {
    // The nodes keep the allocations made up to the refusal.
    error = e.what();
  }

  if (!asmFile.empty() && error.empty()) {
    std::string target = asmFile;
    if (const auto mark = target.find("{}"); mark != std::string::npos) target.replace(mark, 2, std::to_string(number));
    std::ofstream out(target);
    out << "; device 1\n";
    for (const AsmEntry& entry : planner.buildProgram(program)) {
      if (entry.instruction.opcode != -1) out << recordLine(entry.instruction) << '\n';
    }
  }
  std::map<const Node*, std::size_t> index;
  std::size_t i = 0;
  for (auto n = planner.root(); n; n = n->next) index[n.get()] = i++;
  nlohmann::json nodes = nlohmann::json::array();
  for (auto n = planner.root(); n; n = n->next) {
    nlohmann::json out = {{"type", nodeTypeToString(n->type)}};
    if (n->waveform) out["wave"] = ids.at(n->waveform.get());
    if (n->type == NodeType::load && n->cacheAllocation) {
      const auto& a = *n->cacheAllocation;
      out["alloc"] = {a.position, a.size, a.segments, a.mask};
    }
    if (n->type == NodeType::play) {
      out["release"] = n->releaseMode;
      out["length"] = n->sizeOverride;
      if (const auto load = n->loadNode.lock()) out["load"] = index.at(load.get());
      if (!n->servedPlays.empty()) out["servedPlays"] = n->servedPlays.size();
    }
    if (n->type == NodeType::load && !n->servedPlays.empty()) {
      const auto first = n->servedPlays.front().lock();
      out["firstLength"] = first ? first->sizeOverride : -1;
    }
    nodes.push_back(out);
  }
  std::cout << nlohmann::json{{"allFits", planner.allFits()},
                              {"divisor", planner.divisor()},
                              {"nodes", nodes},
                              {"error", error}}
                   .dump()
            << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string asmFile = argc == 3 && std::string(argv[1]) == "--asm" ? argv[2] : "";
  for (int number = 0; planNext(asmFile, number); ++number) {
  }
  return 0;
}
