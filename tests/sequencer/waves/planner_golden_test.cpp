// The planner on generated programs, long chains of plays, var assignments, loops and branches,
// against a checked-in listing of the planned tree and the emitted instructions. The listing
// pins every placement and every instruction, so a faster walk of the tree must reproduce it
// exactly. A run with ORVANE_PLANNER_GOLDEN_OUT set writes the listing it made to that file.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/waves/cache.hpp"
#include "planner_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

// A small linear congruential generator: the same programs on every standard library.
class ProgramRandom {
 public:
  explicit ProgramRandom(std::uint32_t seed) : state_(seed) {}
  std::uint32_t below(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

struct GeneratedProgram {
  const char* name;
  std::uint32_t seed;
  std::size_t length;
  std::vector<std::uint64_t> waveSamples;
};

class PlannerGolden : public PlannerFixture {
 protected:
  // A chain of `length` elements; loops and branches nest their own shorter chains.
  std::shared_ptr<Node> generate(ProgramRandom& random, std::size_t length, int depth) {
    std::vector<std::shared_ptr<Node>> nodes;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint32_t kind = random.below(10);
      if (kind < 4) {
        nodes.push_back(play(pool[random.below(static_cast<std::uint32_t>(pool.size()))]));
      } else if (kind < 6) {
        auto setvar = node(NodeType::setvar);
        setvar->setvarRegister = 20 + static_cast<std::int32_t>(random.below(3));
        nodes.push_back(setvar);
      } else if (kind < 8 && depth < 3) {
        auto loop = node(NodeType::loop);
        loop->body = generate(random, 2 + random.below(4), depth + 1);
        nodes.push_back(loop);
      } else if (kind == 8 && depth < 3) {
        auto branch = node(NodeType::branch);
        branch->branches = {generate(random, 1 + random.below(3), depth + 1),
                            generate(random, 1 + random.below(3), depth + 1)};
        nodes.push_back(branch);
      } else {
        nodes.push_back(node(NodeType::wtrig));
      }
    }
    return chain(nodes);
  }

  static void listTree(std::ostream& out, const std::shared_ptr<Node>& start, int indent) {
    for (auto n = start; n; n = n->next) {
      out << std::string(static_cast<std::size_t>(indent), ' ') << nodeTypeToString(n->type) << " #" << n->asmId;
      if (n->waveform) out << " " << n->waveform->name;
      if (n->setvarRegister >= 1) out << " r" << n->setvarRegister;
      if (n->type == NodeType::load && n->cacheAllocation) out << " @" << n->cacheAllocation->position;
      out << "\n";
      for (const auto& alternative : n->branches) {
        out << std::string(static_cast<std::size_t>(indent + 1), ' ') << "|\n";
        listTree(out, alternative, indent + 2);
      }
      listTree(out, n->body, indent + 2);
    }
  }

  static void listInstructions(std::ostream& out, const std::vector<AsmEntry>& entries) {
    for (const auto& entry : entries) {
      const Assembler& r = entry.instruction;
      if (r.opcode == -1) continue;
      if (r.opcode == 2) {
        out << r.label << ":\n";
        continue;
      }
      out << "  " << getMnemonic(r.opcode) << " #" << entry.asmId;
      for (const auto value : r.leadValues) out << " <" << value << ">";
      if (r.destReg != -1) out << " d" << r.destReg;
      if (r.firstReg != -1) out << " f" << r.firstReg;
      if (r.srcReg != -1) out << " s" << r.srcReg;
      for (const auto value : r.immediates) out << " " << value;
      if (!r.label.empty()) out << " @" << r.label;
      out << "\n";
    }
  }

  // Plans the program and lists the planned tree and the instructions, or the error.
  std::string plan(const GeneratedProgram& generated) {
    // Entry ids, registers and names count from the start for every program.
    resetAsmIdCounter();
    program.clear();
    registers = 0;
    labels = 0;
    waves = 0;
    pool.clear();
    for (const auto samples : generated.waveSamples) pool.push_back(wave(samples));
    ProgramRandom random(generated.seed);
    const auto tree = generate(random, generated.length, 0);
    std::ostringstream out;
    out << "== " << generated.name << "\n";
    try {
      prepare(tree);
      planner->plan();
      listTree(out, planner->root(), 0);
      listInstructions(out, planner->buildProgram(program));
    } catch (const std::exception& e) {
      out << "error: " << e.what() << "\n";
    }
    return out.str();
  }

  std::vector<std::shared_ptr<Waveform>> pool;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PlannerGolden, LongGeneratedProgramsPlanAsListed) {
  const std::vector<GeneratedProgram> programs{
      {"all waveforms fit", 7, 20, {32, 64, 500}},
      {"waveforms that do not all fit", 11, 14, {32, 16000, 24000, 30000}},
      {"assignments in nested loops", 23, 20, {48, 30000}},
  };
  std::string listing;
  for (const auto& generated : programs) {
    SCOPED_TRACE(generated.name);
    listing += plan(generated);
  }
  if (const char* out = std::getenv("ORVANE_PLANNER_GOLDEN_OUT")) std::ofstream(out) << listing;
  const std::string golden = readFile(ORVANE_PLANNER_GOLDEN);
  ASSERT_FALSE(golden.empty()) << "no listing at " << ORVANE_PLANNER_GOLDEN;
  EXPECT_EQ(listing, golden);
}

}  // namespace
}  // namespace orvane::sequencer::testing
