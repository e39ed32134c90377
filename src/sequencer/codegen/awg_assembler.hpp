#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/front/instruction_records.hpp"

namespace orvane::sequencer {

struct DeviceConstants;
class AWGAssemblerImpl;

// Turns the finished program list into the sequencer's 32-bit instruction words: labels
// resolve to instruction addresses (forward and backward alike), every operand is checked
// against its instruction's form and the device's register and user-register bounds, and one
// listing line is kept per word. What a caller must know: an assembly never stops at the first
// error; it records them all, writes the error report and then throws one
// VQAWGCompilerException "Syntax error while assembling machine code".
class AWGAssembler {
 public:
  // `constants` must outlive the assembler.
  explicit AWGAssembler(const DeviceConstants& constants);
  ~AWGAssembler();
  AWGAssembler(const AWGAssembler&) = delete;
  AWGAssembler& operator=(const AWGAssembler&) = delete;

  // Assembles `records`, replacing the results of an earlier call. Label records (opcode 2)
  // define a label and produce no word; a program whose last word is not 0 gets the end word 0
  // appended; an empty list gives no words. On any error the report goes to `report` (followed
  // by a line end) and VQAWGCompilerException is thrown; the words made so far stay readable.
  // Records with opcode -1 assemble to the word 0 and should have been dropped before.
  void assembleAsmList(const std::vector<Assembler>& records, std::ostream& report = std::cout);

  // The words of the last assembly; valid until the next assembly or destruction.
  const std::vector<std::uint32_t>& getMachineCode() const;

  // One line per error of the last assembly, in the order found:
  // "Assembler Error (line: N): MESSAGE\n", N the 1-based record position. Empty without errors.
  std::string getErrorReport() const;

  // Writes the program: each label on its own line, then one line per word: the address
  // (word index + offset) and the word in 8 hexadecimal digits and the listing line.
  void printMachineCode(std::uint32_t offset, std::ostream& out = std::cout) const;

 private:
  std::unique_ptr<AWGAssemblerImpl> impl_;
};

}  // namespace orvane::sequencer
