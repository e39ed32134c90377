#include "sequencer/facade/awg_compiler.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/facade/awg_compiler_impl.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& text) { ORVANE_THROW(VQAWGCompilerException(text)); }

}  // namespace

AWGCompilerImpl::AWGCompilerImpl(const AWGCompilerConfig& config)
    : config(&config),
      constants(getDeviceConstants(static_cast<std::uint32_t>(config.deviceCode))),
      wavetable(std::make_shared<Wavetable>(&constants, config.elfBaseAddress, config.parseCacheLimit,
                                            config.parseCacheFolder)),
      compiler(config, constants, wavetable),
      assembler(std::make_unique<AWGAssembler>(constants)) {}

std::string programListing(const std::vector<Assembler>& program) {
  constexpr std::size_t kColumn = 8;
  std::string out;
  bool lineStarted = false;
  for (const auto& record : program) {
    if (record.opcode == -1) continue;
    const std::string text = record.toString();
    if (record.opcode == 2) {
      out += text;
      if (text.size() < kColumn) out.append(kColumn - text.size(), ' ');
      lineStarted = true;
      continue;
    }
    if (!lineStarted) out.append(kColumn, ' ');
    out += text;
    out += '\n';
    lineStarted = false;
  }
  return out;
}

void AWGCompilerImpl::compileString(const std::string& text) {
  const bool fifoDevice = constants.fifoPlayMode;
  if (config->fifoMode && !fifoDevice) fail(formatCompilerMessage(212, getDeviceTypeName(config->deviceCode)));
  if (!config->fifoMode && fifoDevice) fail(formatCompilerMessage(213, getDeviceTypeName(config->deviceCode)));
  sourceText = text;
  messages.clear();
  compiled = false;

  std::vector<Assembler> program;
  try {
    program = compiler.compile(text);
  } catch (const CompilerException& e) {
    const auto& reported = compiler.messages();
    messages.insert(messages.end(), reported.begin(), reported.end());
    fail(e.what());
  } catch (const std::bad_alloc&) {
    const auto& reported = compiler.messages();
    messages.insert(messages.end(), reported.begin(), reported.end());
    reportAndFail(getCompilerMessage(253));
  }
  try {
    assembleProgram(program);
  } catch (const std::bad_alloc&) {
    reportAndFail(getCompilerMessage(253));
  }
  compiled = true;
}

void AWGCompilerImpl::assembleProgram(const std::vector<Assembler>& program) {
  listing = programListing(program);
  const auto& reported = compiler.messages();
  messages.insert(messages.end(), reported.begin(), reported.end());

  // The assembler's errors reach the caller through the message report.
  std::ostringstream assemblerReport;
  assembler->assembleAsmList(program, assemblerReport);
  const auto& words = assembler->getMachineCode();
  if (config->dumpFlags & 0x20) {
    std::cout << "Generated machine code:\n" << std::string(47, '-') << "\n";
    assembler->printMachineCode(0);
  }

  if (words.size() > constants.instructionMemorySize) {
    messages.push_back({MessageKind::error, 0,
                        formatCompilerMessage(12, static_cast<std::uint64_t>(words.size()),
                                              static_cast<std::uint64_t>(constants.instructionMemorySize))});
    fail("Compiler error while generating assembly");
  }
  std::uint64_t loaded = 0;
  for (const auto& w : wavetable->waveforms()) {
    if (w->markedForLoad && w->signal.length != 0) ++loaded;
  }
  if (loaded > constants.wavetableSize) {
    messages.push_back({MessageKind::error, 0,
                        formatCompilerMessage(235, loaded, static_cast<std::uint64_t>(constants.wavetableSize))});
    fail("Compiler error while generating assembly");
  }
}

void AWGCompilerImpl::checkReadyToWrite() const {
  // A failed compilation (a syntax error too) has no image: saying so keeps a caller from
  // taking the file that is still there for the result.
  if (!compiled || assembler->getMachineCode().empty()) fail(getCompilerMessage(42));
}

void AWGCompilerImpl::checkImageSize(const ElfWriter& writer) {
  const std::optional<std::uint64_t> size = writer.imageSize();
  // The instrument refuses a larger image: writing one would only pass the failure on to the
  // upload.
  if (size && *size > config->maxElfSize) {
    const std::string text = formatCompilerMessage(251, *size, config->maxElfSize);
    messages.push_back({MessageKind::error, 0, text});
    fail(text);
  }
}

void AWGCompilerImpl::reportAndFail(const std::string& text) {
  messages.push_back({MessageKind::error, 0, text});
  fail(text);
}

std::string AWGCompilerImpl::messageReport() const {
  std::string report;
  for (const auto& message : messages) {
    report += message.toString(false);
    report += '\n';
  }
  return report + assembler->getErrorReport();
}

AWGCompiler::AWGCompiler(const AWGCompilerConfig& config) : impl_(std::make_unique<AWGCompilerImpl>(config)) {}

AWGCompiler::~AWGCompiler() = default;

void AWGCompiler::setCancelCallback(const std::shared_ptr<CancelCallback>& callback) {
  impl_->cancelCallback = callback;
  impl_->compiler.setCancelCallback(callback);
  impl_->wavetable->setCancelCallback(callback);
}

void AWGCompiler::loadWaveformFile(const std::vector<std::string>& paths) {
  try {
    impl_->loadWaveformFile(paths);
  } catch (const std::bad_alloc&) {
    impl_->reportAndFail(getCompilerMessage(253));
  }
}

void AWGCompiler::compileFile(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) fail(formatCompilerMessage(110, path));
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    impl_->reportAndFail(getCompilerMessage(253));
  }
  impl_->sourceFileName = path;
  impl_->compileString(text);
}

void AWGCompiler::compileString(const std::string& text) { impl_->compileString(text); }

void AWGCompiler::writeElf(const std::string& path) {
  writeElfWith(path, [&path](ElfWriter& writer) { return writer.saveReplacing(path); });
}

void AWGCompiler::writeElf(std::ostream& out, const std::string& name) {
  writeElfWith(name, [&out](ElfWriter& writer) { return writer.save(out); });
}

void AWGCompiler::writeElfWith(const std::string& name, const std::function<bool(ElfWriter&)>& save) {
  impl_->checkReadyToWrite();
  bool saved = false;
  try {
    ElfWriter writer(2);
    impl_->buildImage(writer, name);
    impl_->checkImageSize(writer);
    saved = save(writer);
  } catch (const std::bad_alloc&) {
    impl_->reportAndFail(getCompilerMessage(253));
  }
  if (!saved) fail(formatCompilerMessage(144, name));
}

std::string AWGCompiler::messageReport() const { return impl_->messageReport(); }

}  // namespace orvane::sequencer
