#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/compile/compiler_config.hpp"
#include "sequencer/front/compiler_message.hpp"
#include "sequencer/front/expression.hpp"
#include "sequencer/front/parse_context.hpp"

namespace orvane::sequencer {

// One compilation of a Wavik program for one AWG device: the message list with its recording
// rules, source preparation and parsing, the generated program list and the data that the ELF
// sections take from it. One thread uses a compiler at a time; the configuration and the device
// constants must outlive it.
class Compiler {
 public:
  Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants);
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Records a message: one trailing newline is dropped, and a text already recorded for the
  // same line (of any kind) is not recorded again. Constant time per message.
  void addMessage(MessageKind kind, std::int32_t line, const std::string& text);
  // Report a message for `line`, or for the line being evaluated when `line` is negative.
  // `error` also raises the error flag, repeated text or not.
  void error(const std::string& text, std::int32_t line);
  void warning(const std::string& text, std::int32_t line);
  void info(const std::string& text, std::int32_t line);

  const std::vector<CompilerMessage>& messages() const noexcept { return messages_; }
  std::vector<CompilerMessage> getMessages() const { return messages_; }
  bool hasError() const noexcept { return errorFlag_; }
  // Forgets the messages, the error flag and the source lines: the start of a compilation.
  void clearMessages();

  // "\r\n" pairs become "\n" when the text has any; otherwise every "\r" becomes "\n".
  static std::string prepare(const std::string& source);
  // Parses a prepared text and records its lines. Lexical and syntax errors are recorded as
  // error messages of their lines, then CompilerException "Syntax error while parsing sequence"
  // (or "Lexer error while parsing sequence") is thrown. Null for a program without items.
  std::shared_ptr<Expression> parse(const std::string& prepared);
  const std::vector<std::string>& sourceLines() const noexcept { return sourceLines_; }

  // Data of the ".linenr" section: {offset + n, n, listing line, source line} for every
  // instruction n of the program list; labels take a listing line only.
  std::vector<std::int32_t> getLineNumbers(std::int32_t offset) const;
  // Data of the ".channels" section: {channel mask, 1 when the channel flag is set}.
  std::vector<std::int32_t> getChannelInfo() const;
  bool usesSampleRate() const noexcept { return sampleRateUsed; }

  // Writes "source line: text" as the comment of the first real instruction of each run of
  // entries from one source line.
  void annotateSource();

  // Where the dumps go (standard output unless replaced); the stream must outlive its use.
  void setDumpStream(std::ostream& out) { dump_ = &out; }
  std::ostream& dumpStream() const { return *dump_; }

  const AWGCompilerConfig& config() const noexcept { return config_; }
  const DeviceConstants& deviceConstants() const noexcept { return deviceConstants_; }

  // Source line of the syntax-tree node being evaluated.
  std::int32_t currentLine = 0;
  std::int32_t channelMask = 0;
  bool channelFlag = false;
  bool sampleRateUsed = false;
  std::vector<AsmEntry> programList;

 private:
  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  bool errorFlag_ = false;
  std::vector<CompilerMessage> messages_;
  // line and text of every recorded message, for the duplicate test.
  std::unordered_set<std::string> recorded_;
  std::vector<std::string> sourceLines_;
  ParseContext parseContext_;
  std::ostream* dump_;
};

}  // namespace orvane::sequencer
