#include "sequencer/front/compile/compiler.hpp"

#include <iostream>

#include "sequencer/front/parser.hpp"

namespace orvane::sequencer {

namespace {

std::string messageKey(std::int32_t line, const std::string& text) {
  // The line's digits end at the first '\n', so the key is unique for every pair.
  std::string key = std::to_string(line);
  key += '\n';
  key += text;
  return key;
}

}  // namespace

Compiler::Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants)
    : config_(config), deviceConstants_(deviceConstants), dump_(&std::cout) {
  // A lexical or syntax error is recorded and remembered by the parser.
  parseContext_.setMessageCallback([this](std::int32_t line, const std::string& text) {
    addMessage(MessageKind::error, line, text);
    parseContext_.setError();
  });
}

void Compiler::addMessage(MessageKind kind, std::int32_t line, const std::string& text) {
  std::string shortened = text;
  if (!shortened.empty() && shortened.back() == '\n') shortened.pop_back();
  if (!recorded_.insert(messageKey(line, shortened)).second) return;
  messages_.push_back(CompilerMessage{kind, line, std::move(shortened)});
}

void Compiler::error(const std::string& text, std::int32_t line) {
  addMessage(MessageKind::error, line < 0 ? currentLine : line, text);
  errorFlag_ = true;
}

void Compiler::warning(const std::string& text, std::int32_t line) {
  addMessage(MessageKind::warning, line < 0 ? currentLine : line, text);
}

void Compiler::info(const std::string& text, std::int32_t line) {
  addMessage(MessageKind::info, line < 0 ? currentLine : line, text);
}

void Compiler::clearMessages() {
  errorFlag_ = false;
  messages_.clear();
  recorded_.clear();
  sourceLines_.clear();
}

std::string Compiler::prepare(const std::string& source) {
  std::string out;
  out.reserve(source.size());
  if (source.find("\r\n") != std::string::npos) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
      out += source[i];
    }
    return out;
  }
  for (const char c : source) out += c == '\r' ? '\n' : c;
  return out;
}

std::shared_ptr<Expression> Compiler::parse(const std::string& prepared) {
  auto root = parseProgram(parseContext_, prepared);
  for (auto& line : splitSourceLines(prepared)) sourceLines_.push_back(std::move(line));
  return root;
}

std::vector<std::int32_t> Compiler::getLineNumbers(std::int32_t offset) const {
  std::vector<std::int32_t> records;
  std::int32_t instruction = 0;
  std::int32_t listingLine = 1;
  for (const auto& entry : programList) {
    if (entry.instruction.opcode == -1) continue;
    if (entry.instruction.opcode == 2) {
      ++listingLine;
      continue;
    }
    records.insert(records.end(), {offset + instruction, instruction, listingLine, entry.line});
    ++instruction;
    ++listingLine;
  }
  return records;
}

std::vector<std::int32_t> Compiler::getChannelInfo() const { return {channelMask, channelFlag ? 1 : 0}; }

void Compiler::annotateSource() {
  std::int32_t remembered = 0;
  for (auto& entry : programList) {
    const std::int32_t line = entry.line;
    const std::int32_t opcode = entry.instruction.opcode;
    if (line > 0 && line != remembered && static_cast<std::size_t>(line) <= sourceLines_.size() &&
        !sourceLines_[line - 1].empty() && opcode != -1 && opcode != 1 && opcode != 2) {
      entry.instruction.comment = std::to_string(line) + ": " + sourceLines_[line - 1];
      remembered = line;
    }
    if (line == 0) remembered = 0;
  }
}

}  // namespace orvane::sequencer
