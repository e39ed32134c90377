#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/awg_compiler_config.hpp"

namespace orvane {
class CancelCallback;
}

namespace orvane::sequencer {

class AWGCompilerImpl;
class ElfWriter;

// One compilation of a sequencer program for one AWG core, from source text to program image:
// create it from a configuration, hand it the waveform files, compile once, write the image,
// read the message report (also after a failure). Every failure it raises itself is a
// VQAWGCompilerException whose text is a compiler message; running out of memory is one of them
// (messages 252 and 253, in the report too); a cancel request passes as VQInterruptException.
// What a caller must know: the configuration is read, never copied, so it must outlive the
// facade; one thread uses a facade at a time.
class AWGCompiler {
 public:
  // Throws VQAWGCompilerException for a device code without constants.
  explicit AWGCompiler(const AWGCompilerConfig& config);
  ~AWGCompiler();
  AWGCompiler(const AWGCompiler&) = delete;
  AWGCompiler& operator=(const AWGCompiler&) = delete;

  // Asked during compilation whether to stop; held weakly, so dropping it stops the asking.
  void setCancelCallback(const std::shared_ptr<CancelCallback>& callback);

  // Registers waveform files: each path is a file or a folder walked recursively (symbolic
  // links to folders are not followed, files directly in the parse-cache folder are skipped).
  // ".csv" and ".txt" files are read when their samples are needed, ".bin" and ".wave" now
  // (message 221 when one cannot be opened), except one whose size tells that the device can
  // never hold it: that one is not read, and a program that uses it is refused naming the file,
  // its samples and the bound. Other extensions are ignored. Missing paths and file-system errors
  // only print a warning to standard error.
  void loadWaveformFile(const std::vector<std::string>& paths);

  // Compiles the program in file `path` (message 110 when it does not exist).
  void compileFile(const std::string& path);
  // Compiles `text`. Failures: messages 212/213 for a FIFO mode the device does not have or
  // needs; the compiler's own failure text (its messages are kept for the report; "Error updating
  // waveforms" after message 250 for waveforms that do not fit into the instrument's memory
  // together); "Compiler error while generating assembly" when the program or the wave table
  // exceeds the device.
  void compileString(const std::string& text);

  // Writes the program image to `path`: into a temporary file beside it, renamed over `path`
  // once whole, so a failure never leaves a partial image. Message 42, and nothing written,
  // unless the compilation succeeded (a syntax error included); 251, and nothing written, when
  // the image is larger than the configuration's maxElfSize; 144 when the file cannot be
  // written.
  void writeElf(const std::string& path);
  // The same into `out`; `name` is the name the image records (".filename", "destination").
  void writeElf(std::ostream& out, const std::string& name);

  // Every compiler message ("Compiler Error (line: 3): ...") a line each, then the assembler's
  // errors; empty when there is nothing to report.
  std::string messageReport() const;

 private:
  // Builds the image as `name`, checks its size and hands it to `save`, which answers whether it
  // was written.
  void writeElfWith(const std::string& name, const std::function<bool(ElfWriter&)>& save);

  std::unique_ptr<AWGCompilerImpl> impl_;
};

}  // namespace orvane::sequencer
