#include "sequencer/codegen/awg_assembler.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/asm_expression.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

struct AsmError {
  std::uint64_t line;
  std::string message;
};

struct AsmLabel {
  std::int32_t address;
  std::string name;
};

// A label operand met before its label was defined: resolved once every label is known.
struct LabelFixup {
  std::size_t word;
  std::uint64_t line;
  std::string name;
  std::uint32_t mask;
  unsigned shift;
};

bool isRegisterPair(std::int32_t op) {
  switch (op) {
    case opcode::ADDR:
    case opcode::SUBR:
    case opcode::ANDR:
    case opcode::ORR:
    case opcode::XNORR:
    case opcode::XORR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The state of one assembly: the label table, the words, the listing and the errors. The
// records are read once: each is encoded as it comes, and a label operand that is not defined
// yet leaves its field empty until the end, when every label is known.
class AWGAssemblerImpl {
 public:
  explicit AWGAssemblerImpl(const DeviceConstants& constants) : constants_(constants) {}

  void assembleAsmList(const std::vector<Assembler>& records, std::ostream& report);
  const std::vector<std::uint32_t>& machineCode() const { return machineCode_; }
  std::string getErrorReport() const;
  void printMachineCode(std::uint32_t offset, std::ostream& out) const;

 private:
  void reset();
  void error(std::string message) { errors_.push_back({currentLine_, std::move(message)}); }
  void resolveFixups();
  void defineLabel(const std::string& name, std::int32_t address);
  std::uint32_t encodeInstruction(const AsmExpression& node);
  std::uint32_t evalRegister(const AsmExpression& operand);
  // The operand's bits for a field of `width` bits, shifted left by `shift`.
  std::uint32_t evalValue(const AsmExpression& operand, unsigned width, unsigned shift = 0);
  std::uint32_t encodeForm3(const AsmExpression& node, const std::string& mnemonic);
  std::uint32_t encodeForm4(const AsmExpression& node, const std::string& mnemonic);

  const DeviceConstants& constants_;
  std::vector<std::uint32_t> machineCode_;
  std::uint64_t currentLine_ = 0;
  // The listing lines back to back; line i ends at listingEnds_[i].
  std::string listingText_;
  std::vector<std::size_t> listingEnds_;
  // Duplicate labels, then the encoding errors in record order.
  std::vector<AsmError> labelErrors_;
  std::vector<AsmError> errors_;
  std::vector<LabelFixup> fixups_;
  // Definition order, for the printout; the map gives the first definition of each name.
  std::vector<AsmLabel> labels_;
  boost::unordered_flat_map<std::string, std::int32_t> labelAddresses_;
  // The operand tree of the instruction being encoded; its room is reused.
  AsmExpression node_;
};

void AWGAssemblerImpl::reset() {
  machineCode_.clear();
  currentLine_ = 0;
  listingText_.clear();
  listingEnds_.clear();
  labelErrors_.clear();
  errors_.clear();
  fixups_.clear();
  labels_.clear();
  labelAddresses_.clear();
}

void AWGAssemblerImpl::defineLabel(const std::string& name, std::int32_t address) {
  // The first definition stays in force; a later one is an error.
  if (!labelAddresses_.emplace(name, address).second) {
    labelErrors_.push_back({currentLine_, "label " + name + " defined more than once\n"});
  }
  labels_.push_back({address, name});
}

void AWGAssemblerImpl::assembleAsmList(const std::vector<Assembler>& records, std::ostream& report) {
  reset();
  listingEnds_.reserve(records.size());
  // Room for a listing line of ordinary length per record, so the text is rarely moved.
  listingText_.reserve(records.size() * 32);
  machineCode_.reserve(records.size() + 1);
  for (const Assembler& record : records) {
    ++currentLine_;
    if (record.opcode == pseudo::LABEL) {
      defineLabel(record.label, static_cast<std::int32_t>(machineCode_.size()));
      continue;
    }
    appendListingLine(record, listingText_);
    listingEnds_.push_back(listingText_.size());
    node_.assignInstruction(record);
    machineCode_.push_back(encodeInstruction(node_));
  }
  resolveFixups();

  if (!labelErrors_.empty() || !errors_.empty()) {
    report << getErrorReport() << std::endl;
    ORVANE_THROW(VQAWGCompilerException("Syntax error while assembling machine code"));
  }
  if (!machineCode_.empty() && machineCode_.back() != 0) machineCode_.push_back(0);
}

void AWGAssemblerImpl::resolveFixups() {
  const std::size_t encodingErrors = errors_.size();
  for (const LabelFixup& fixup : fixups_) {
    const auto it = labelAddresses_.find(fixup.name);
    if (it == labelAddresses_.end()) {
      errors_.push_back({fixup.line, formatCompilerMessage(117, fixup.name)});
      continue;
    }
    machineCode_[fixup.word] |= (static_cast<std::uint32_t>(it->second) & fixup.mask) << fixup.shift;
  }
  // A label is the last operand of its record, so its error goes after the record's others.
  std::inplace_merge(errors_.begin(), errors_.begin() + static_cast<std::ptrdiff_t>(encodingErrors), errors_.end(),
                     [](const AsmError& a, const AsmError& b) { return a.line < b.line; });
}

std::uint32_t AWGAssemblerImpl::evalRegister(const AsmExpression& operand) {
  if (operand.kind != AsmExpression::Register) {
    error(getCompilerMessage(8));
    return 0;
  }
  if (operand.value < 0 || static_cast<std::uint64_t>(operand.value) >= constants_.registerCount) {
    error(getCompilerMessage(3));
    return 0;
  }
  return static_cast<std::uint32_t>(operand.value);
}

std::uint32_t AWGAssemblerImpl::evalValue(const AsmExpression& operand, unsigned width, unsigned shift) {
  const std::uint32_t mask = (width >= 32 ? 0u : (1u << width)) - 1u;
  if (operand.kind == AsmExpression::Label) {
    const auto it = labelAddresses_.find(operand.name);
    if (it == labelAddresses_.end()) {
      fixups_.push_back({machineCode_.size(), currentLine_, operand.name, mask, shift});
      return 0;
    }
    return (static_cast<std::uint32_t>(it->second) & mask) << shift;
  }
  if (operand.kind != AsmExpression::Value) {
    error(getCompilerMessage(9));
    return 0;
  }
  // A field of w bits takes any number it can hold signed or unsigned: [-2^(w-1), 2^w - 1].
  const std::int64_t v = operand.value;
  const std::int64_t lowest = -(std::int64_t{1} << (width - 1));
  const std::int64_t highest = (std::int64_t{1} << width) - 1;
  if (v < lowest || v > highest) {
    error(formatCompilerMessage(5, operand.value, static_cast<int>(width)));
    return 0;
  }
  return (static_cast<std::uint32_t>(operand.value) & mask) << shift;
}

std::uint32_t AWGAssemblerImpl::encodeInstruction(const AsmExpression& node) {
  const std::string& mnemonic = getMnemonic(node.opcode);
  const auto word = static_cast<std::uint32_t>(node.opcode);
  const std::size_t n = node.args.size();

  // Pseudo-instructions that carry no machine word must have been dropped before assembly: a
  // word 0 in their place would end the program there.
  if (node.opcode == pseudo::NONE) {
    error("record without instruction (opcode -1) cannot be assembled");
    return 0;
  }
  if (node.opcode == pseudo::MESSAGE) {
    error("message record (opcode 3) cannot be assembled");
    return 0;
  }

  switch (getOperandForm(node.opcode)) {
    case 1:
      if (n < 2) {
        error(formatCompilerMessage(7, mnemonic, 1, 2));
        return 0;
      }
      return word | evalRegister(node.args[0]) << 24 | evalValue(node.args[1], 20);
    case 3:
      return encodeForm3(node, mnemonic);
    case 4:
      return encodeForm4(node, mnemonic);
    default:
      if (n != 0) {
        error(formatCompilerMessage(7, mnemonic, 0, 0));
        return 0;
      }
      return word;
  }
}

std::uint32_t AWGAssemblerImpl::encodeForm3(const AsmExpression& node, const std::string& mnemonic) {
  const std::size_t n = node.args.size();
  if (node.opcode == opcode::NOP) return static_cast<std::uint32_t>(opcode::ADDI);
  if (n < 2) {
    error(formatCompilerMessage(4, mnemonic, 3, 2, static_cast<int>(n)));
    return 0;
  }
  if (n > 2 && isRegisterPair(node.opcode)) error(getCompilerMessage(6));
  if (n == 3 && node.opcode == opcode::WVFS) {
    // The select bit is the low bit of the opcode byte.
    const std::uint32_t select = evalValue(node.args[0], 1, 24);
    const std::uint32_t reg = evalRegister(node.args[1]);
    return 0x30000000u | select | reg << 20 | evalValue(node.args[2], 20);
  }
  const std::uint32_t first = evalRegister(node.args[0]);
  const std::uint32_t second = evalRegister(node.args[1]);
  std::uint32_t word = static_cast<std::uint32_t>(node.opcode) | first << 24 | second << 20;
  if (n == 3) word |= evalValue(node.args[2], 20);
  return word;
}

std::uint32_t AWGAssemblerImpl::encodeForm4(const AsmExpression& node, const std::string& mnemonic) {
  const std::int32_t op = node.opcode;
  const auto word = static_cast<std::uint32_t>(op);
  switch (node.args.size()) {
    case 0:
      if (op == opcode::WPRF || op == opcode::WWVF || op == opcode::TRAP || op == opcode::IRPT || op == opcode::SYNC) {
        return word;
      }
      error(formatCompilerMessage(4, mnemonic, 4, 1, 0));
      return 0;
    case 1:
      if (op == opcode::WTRIGI) return word | evalValue(node.args[0], 5);
      if (op == opcode::CWVF) return word | evalValue(node.args[0], 24);
      if (op == opcode::JMP) return word | evalValue(node.args[0], 20);
      if (op == opcode::ST || op == opcode::CWVFR) return word | evalRegister(node.args[0]) << 20;
      error(formatCompilerMessage(7, mnemonic, 4, 2));
      return 0;
    case 2: {
      const std::uint32_t reg = evalRegister(node.args[0]) << 20;
      if (op == opcode::ST) {
        // Only user registers may be written, and there are no negative addresses.
        const AsmExpression& address = node.args[1];
        if (address.kind == AsmExpression::Value &&
            (address.value < 0 || static_cast<std::uint64_t>(address.value) >= constants_.userRegisterLimit)) {
          error(formatCompilerMessage(10, constants_.userRegisterLimit));
          return word | reg;
        }
      }
      return word | reg | evalValue(node.args[1], 20);
    }
    default:
      error(formatCompilerMessage(7, mnemonic, 4, 2));
      return word;
  }
}

std::string AWGAssemblerImpl::getErrorReport() const {
  std::string report;
  for (const auto* errors : {&labelErrors_, &errors_}) {
    for (const AsmError& e : *errors) {
      report += "Assembler Error (line: " + std::to_string(e.line) + "): " + e.message + "\n";
    }
  }
  return report;
}

void AWGAssemblerImpl::printMachineCode(std::uint32_t offset, std::ostream& out) const {
  // The first label defined at each address names it.
  std::unordered_map<std::int32_t, const std::string*> labelAt;
  for (const AsmLabel& label : labels_) labelAt.emplace(label.address, &label.name);

  char head[32];
  for (std::size_t i = 0; i < machineCode_.size(); ++i) {
    const auto label = labelAt.find(static_cast<std::int32_t>(i));
    if (label != labelAt.end() && !label->second->empty()) out << *label->second << "\n";
    std::snprintf(head, sizeof head, "%08" PRIx32 ": %08" PRIx32 " ", static_cast<std::uint32_t>(i + offset),
                  machineCode_[i]);
    if (i < listingEnds_.size()) {
      const std::size_t begin = i == 0 ? 0 : listingEnds_[i - 1];
      out << head << std::string_view(listingText_).substr(begin, listingEnds_[i] - begin) << "\n";
    } else if (machineCode_[i] == 0) {
      out << head << "\tend\n";
    }
  }
}

AWGAssembler::AWGAssembler(const DeviceConstants& constants) : impl_(std::make_unique<AWGAssemblerImpl>(constants)) {}

AWGAssembler::~AWGAssembler() = default;

void AWGAssembler::assembleAsmList(const std::vector<Assembler>& records, std::ostream& report) {
  impl_->assembleAsmList(records, report);
}

const std::vector<std::uint32_t>& AWGAssembler::getMachineCode() const { return impl_->machineCode(); }

std::string AWGAssembler::getErrorReport() const { return impl_->getErrorReport(); }

void AWGAssembler::printMachineCode(std::uint32_t offset, std::ostream& out) const {
  impl_->printMachineCode(offset, out);
}

}  // namespace orvane::sequencer
