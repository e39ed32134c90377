// A waveform file given by a path that cannot be read twice (a named pipe that a writer writes
// once, standard input through a link) compiles as the regular file of its text would, into the
// same image, text tables and raw words alike and through the parse cache; never opened a second
// time, it never waits for a writer that has gone. One longer than the bytes held of such a file
// (32 a sample of the largest file the device takes) is refused, a writer that never stops too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../read_once_files.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::orvane::testing::TempDirectory;
using ::orvane::testing::thrownMessage;

// The report and image of compiling a program that plays "w" with the waveform file at `path`,
// or the report and the failure.
struct PlayedFile {
  std::string report;
  std::string failure;
  std::string image;
};

PlayedFile compilePlayingW(const fs::path& path, const fs::path& cache) {
  // Device code 16: the largest file it takes holds 196608 samples.
  AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(16));
  if (!cache.empty()) {
    config.parseCacheLimit = 1 << 20;
    config.parseCacheFolder = cache;
  }
  AWGCompiler compiler(config);
  PlayedFile compiled;
  std::ostringstream image;
  compiled.failure = thrownMessage<VQAWGCompilerException>([&] {
    compiler.loadWaveformFile({path.string()});
    compiler.compileString("playWave(\"w\");\n");
    compiler.writeElf(image, "prog");
  });
  compiled.report = compiler.messageReport();
  compiled.image = image.str();
  return compiled;
}

TEST(WaveFilePipe, AFileThatCannotBeReadTwiceCompilesAsItsRegularFile) {
  enum class Through { Pipe, EndlessPipe, StandardInput };
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    Through through;
    bool cached;
    // Empty: compiles as the regular file does.
    std::string refusal;
  };
  const std::string text = "0.5\n0.25\n-0.5\n";
  const std::string words{"\x05\x00\xFC\xFF\x02\x80", 6};
  TempDirectory dir;
  const auto at = [&](const char* file) { return (dir.path() / file).string(); };
  const std::vector<Case> cases = {
      {"a text table through a pipe", "w.csv", text, Through::Pipe, false, ""},
      {"a text table through a pipe and the parse cache", "w.csv", text, Through::Pipe, true, ""},
      {"a text table on standard input through a link", "w.csv", text, Through::StandardInput, false, ""},
      {"raw words through a pipe", "w.bin", words, Through::Pipe, false, ""},
      {"raw words on standard input through a link", "w.bin", words, Through::StandardInput, false, ""},
      {"raw words beyond the device through a pipe", "w.bin", std::string(2 * 196609, '\0'), Through::Pipe, false,
       "Compiler Error (line: 1): " + formatCompilerMessage(249, at("w.bin"), 196609u, 196608u)},
      {"a text table whose writer never stops", "w.csv", text, Through::EndlessPipe, false,
       "Compiler Error (line: 1): " + formatCompilerMessage(256, at("w.csv"), 32u * 196608)},
      {"raw words whose writer never stops", "w.bin", words, Through::EndlessPipe, false,
       "Compiler Error: " + formatCompilerMessage(256, at("w.bin"), 32u * 196608)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = at(c.file);
    expectInWatchedChild([&] {
      fs::remove(path);
      std::ofstream(path, std::ios::binary) << c.content;
      const PlayedFile regular = compilePlayingW(path, c.cached ? dir.path() / "cache-regular" : fs::path());
      fs::remove(path);
      if (c.through == Through::StandardInput) {
        serveStandardInputOnce(path, c.content);
      } else {
        servePipeOnce(path, c.content, c.through == Through::EndlessPipe);
      }
      const PlayedFile once = compilePlayingW(path, c.cached ? dir.path() / "cache-once" : fs::path());
      std::cerr << "report:\n" << once.report << "failure: " << once.failure << "\n";
      if (!c.refusal.empty()) return once.report == c.refusal + "\n" && once.image.empty();
      return once.failure == "(nothing thrown)" && once.report == regular.report && once.image == regular.image &&
             !once.image.empty();
    });
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
