#pragma once

// Random program lists for the optimiser's tests, in the notation of program_text.hpp.

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sequencer::testing {

// Writes programs the way the evaluator does: every variable gets a register and a value up
// front, temporaries and loop counters get fresh registers, constants are loaded from R0.
class ProgramGenerator {
 public:
  explicit ProgramGenerator(std::uint32_t seed) : random_(seed) {}

  std::vector<std::string> generate() {
    const int variables = pick(2, 8);
    for (int v = 0; v < variables; ++v) {
      vars_.push_back(fresh());
      loadConstant(vars_.back());
    }
    // Long-lived constants, read at the very end: they crowd the registers.
    const int constants = pick(0, 15);
    for (int c = 0; c < constants; ++c) {
      constants_.push_back(fresh());
      emit("addi d" + reg(constants_.back()) + " s0 [" + std::to_string(pick(-50000, 50000)) + "]");
    }
    block(3, pick(6, 20));
    for (const int v : vars_) store(v);
    for (const int c : constants_) store(c);
    emit("end");
    return lines_;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  int fresh() { return nextRegister_++; }
  static std::string reg(int r) { return std::to_string(r); }
  std::string label(const std::string& kind) { return kind + std::to_string(nextLabel_++); }
  int var() { return vars_[static_cast<std::size_t>(pick(0, static_cast<int>(vars_.size()) - 1))]; }
  void emit(std::string line) { lines_.push_back(std::move(line)); }
  void store(int r) { emit("st s" + reg(r) + " [" + std::to_string(pick(0, 1023)) + "]"); }

  void loadConstant(int r) {
    const int value = pick(-3'000'000, 3'000'000);
    const int low = value & 0xfff;
    const int high = (value >> 12) & 0xfffff;
    switch (pick(0, 2)) {
      case 0: emit("addi d" + reg(r) + " s0 [" + std::to_string(pick(-2000, 2000)) + "]"); break;
      case 1:  // a zero low half, as the builders split constants
        emit("addi d" + reg(r) + " s0 [0]");
        emit("addiu d" + reg(r) + " s" + reg(r) + " [" + std::to_string(high) + "]");
        break;
      default:
        emit("addi d" + reg(r) + " s0 [" + std::to_string(low) + "]");
        emit("addiu d" + reg(r) + " s" + reg(r) + " [" + std::to_string(high) + "]");
        break;
    }
  }

  void block(int depth, int statements) {
    for (int s = 0; s < statements; ++s) statement(depth);
  }

  void statement(int depth) {
    const int v = var();
    const int kind = pick(0, depth > 0 ? 13 : 9);
    switch (kind) {
      case 0: loadConstant(v); break;
      case 1: {
        static const char* const ops[] = {"addr", "subr", "andr", "orr", "xnorr", "xorr"};
        const int t = fresh();
        loadConstant(t);
        emit(std::string(ops[pick(0, 5)]) + " f" + reg(v) + " s" + reg(t));
        break;
      }
      case 2: {
        static const char* const ops[] = {"addi", "andi", "ori", "xnori", "addiu", "oriu"};
        // Drawn one by one, in the order the pinned programs were made with: within one
        // expression the compiler would choose the order, and so the programs.
        const int immediate = pick(-100, 100);
        const int source = var();
        const char* const op = ops[pick(0, 5)];
        emit(std::string(op) + " d" + reg(v) + " s" + reg(source) + " [" + std::to_string(immediate) + "]");
        break;
      }
      case 3: store(v); break;
      case 4: {
        const int t = fresh();
        emit("ld d" + reg(t) + " [119]");
        emit("addr f" + reg(v) + " s" + reg(t));
        break;
      }
      case 5: {  // a copy through a temporary
        const int t = fresh();
        emit("addi d" + reg(t) + " s" + reg(v) + " [0]");
        store(t);
        break;
      }
      case 6: {  // a write nobody reads, and a load nobody reads
        emit("addi d" + reg(fresh()) + " s0 [" + std::to_string(pick(0, 9)) + "]");
        emit("ld d" + reg(fresh()) + " [119]");
        break;
      }
      case 7: emit(pick(0, 1) ? "ssl f" + reg(v) + " s0" : "ssr f" + reg(v) + " s0"); break;
      case 8: {  // code behind a jump, a label run and a message
        const std::string skip = label("skip");
        const std::string other = label("run");
        if (pick(0, 1)) emit("brnz s" + reg(v) + " @" + other);
        emit(pick(0, 1) ? "jmp @" + skip : "brz s0 @" + skip);
        store(v);
        emit("label " + skip);
        emit("label " + other);
        emit("msg iinfo");
        break;
      }
      case 9: {  // a jump to the very next label, sometimes protected
        const std::string next = label("next");
        emit("jmp @" + next + (pick(0, 1) ? " pin" : ""));
        emit("label " + next);
        break;
      }
      case 10:
      case 11: {  // if / else on a variable or on a loaded value
        int condition = v;
        if (kind == 11) {
          condition = fresh();
          emit("ld d" + reg(condition) + " [119]");
          emit("andi d" + reg(condition) + " s" + reg(condition) + " [1]");
        }
        const std::string otherwise = label("else");
        const std::string end = label("end");
        emit((pick(0, 1) ? "brz s" : "brnz s") + reg(condition) + " @" + otherwise);
        block(depth - 1, pick(1, 4));
        emit("jmp @" + end + (pick(0, 3) == 0 ? " pin" : ""));
        emit("label " + otherwise);
        block(depth - 1, pick(0, 4));
        emit("label " + end);
        break;
      }
      default: {  // a counted loop, ended by brnz or, as repeat ends it, by brgz
        const int counter = fresh();
        const std::string top = label("top");
        emit("addi d" + reg(counter) + " s0 [" + std::to_string(pick(1, 3)) + "]");
        emit("label " + top);
        block(depth - 1, pick(1, 4));
        emit("addi d" + reg(counter) + " s" + reg(counter) + " [-1]");
        // Chosen by the register number, so that the random choices stay those of each seed.
        emit((counter % 2 == 0 ? "brgz s" : "brnz s") + reg(counter) + " @" + top);
        break;
      }
    }
  }

  std::mt19937 random_;
  std::vector<std::string> lines_;
  std::vector<int> vars_;
  std::vector<int> constants_;
  int nextRegister_ = 1;
  int nextLabel_ = 0;
};

}  // namespace orvane::sequencer::testing
