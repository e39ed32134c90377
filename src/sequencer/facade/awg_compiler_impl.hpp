#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/codegen/awg_assembler.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/compiler_message.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

class ElfWriter;

// Everything one compilation owns; the facade's operations work on it.
class AWGCompilerImpl {
 public:
  explicit AWGCompilerImpl(const AWGCompilerConfig& config);

  void loadWaveformFile(const std::vector<std::string>& paths);
  // A raw word file: read now, unless its size tells that it can never fit the device.
  void registerRawFile(const std::string& name, const std::filesystem::path& file);
  void compileString(const std::string& text);
  // The listing and the machine code of a compiled program, checked against the device's
  // instruction memory and wave table.
  void assembleProgram(const std::vector<Assembler>& program);
  // Adds the whole program image of the last compilation to `writer`; `name` is the name it
  // is written under.
  void buildImage(ElfWriter& writer, const std::string& name) const;
  // Throws message 42 unless the last compilation completed with a program to write.
  void checkReadyToWrite() const;
  // Throws message 251 when the image in `writer` is larger than the device takes.
  void checkImageSize(const ElfWriter& writer);
  // A failure outside the compiler's own run (memory that ran out, a waveform file that cannot
  // be read): `text` is reported as an error and thrown as the compilation's failure.
  [[noreturn]] void reportAndFail(const std::string& text);
  std::string messageReport() const;

  const AWGCompilerConfig* config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  Compiler compiler;
  std::string sourceFileName;
  std::string sourceText;
  std::string listing;
  std::vector<CompilerMessage> messages;
  std::unique_ptr<AWGAssembler> assembler;
  std::vector<std::string> waveformPaths;
  std::weak_ptr<CancelCallback> cancelCallback;
  // The last compileString ran to its end: only then is there an image to write.
  bool compiled = false;
};

// The listing of a program list as the image records it: labels in an 8-wide column in front
// of the instruction that follows them, every other instruction indented by 8.
std::string programListing(const std::vector<Assembler>& program);

}  // namespace orvane::sequencer
