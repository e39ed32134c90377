#pragma once

#include <cstdint>
#include <string>

#include "sequencer/front/instruction_records.hpp"

namespace orvane::sequencer::records {

// Small constructors of instruction records for the builders and back ends: each names the
// fields it sets, the rest keep the fresh values (-1 registers, empty lists and texts).

inline Assembler bare(std::int32_t opcode) {
  Assembler r;
  r.opcode = opcode;
  return r;
}

// destReg, srcReg and one immediate: the immediate operations.
inline Assembler destSrcValue(std::int32_t opcode, std::int32_t dest, std::int32_t src, std::int32_t value) {
  Assembler r = bare(opcode);
  r.destReg = dest;
  r.srcReg = src;
  r.immediates = {value};
  return r;
}

// firstReg and srcReg: the register-register operations and "wtrig".
inline Assembler firstSrc(std::int32_t opcode, std::int32_t first, std::int32_t src) {
  Assembler r = bare(opcode);
  r.firstReg = first;
  r.srcReg = src;
  return r;
}

// firstReg, srcReg and one immediate: "prf", "wvf", "wvfi".
inline Assembler firstSrcValue(std::int32_t opcode, std::int32_t first, std::int32_t src, std::int32_t value) {
  Assembler r = firstSrc(opcode, first, src);
  r.immediates = {value};
  return r;
}

// srcReg and one immediate: "st", "wvfe", "wvfet".
inline Assembler srcValue(std::int32_t opcode, std::int32_t src, std::int32_t value) {
  Assembler r = bare(opcode);
  r.srcReg = src;
  r.immediates = {value};
  return r;
}

// destReg and one immediate: "ld".
inline Assembler destValue(std::int32_t opcode, std::int32_t dest, std::int32_t value) {
  Assembler r = bare(opcode);
  r.destReg = dest;
  r.immediates = {value};
  return r;
}

// One immediate only: "cwvf", "wtrigi".
inline Assembler value(std::int32_t opcode, std::int32_t v) {
  Assembler r = bare(opcode);
  r.immediates = {v};
  return r;
}

// A branch: srcReg (when not -1) and the target label.
inline Assembler branch(std::int32_t opcode, std::int32_t src, const std::string& label) {
  Assembler r = bare(opcode);
  r.srcReg = src;
  r.label = label;
  return r;
}

}  // namespace orvane::sequencer::records
