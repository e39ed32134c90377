// wavik-compile FILE --device CODE [--dump BITS] [--optimize FLAGS] [--timing REPORT]
// [--cancel-after N]: compiles a Wavik program for a device code and prints each recorded message
// as "kind line: text", then the listing of the generated instructions, or "failed: " and the
// reason when the compilation fails (exit status 1). The dump bits select the compiler's dumps
// (1 program list, 2 syntax tree, 4 planner tree, 8 scopes, 16 timing report). The optimiser
// flags default to 0, so that a listing shows what the evaluator generated; 255 runs every
// pass. --timing runs the timing analysis and writes the timing report to the file REPORT after
// a successful compilation; --cancel-after makes the cancel callback answer true from its
// (N+1)-th question on. A usage or file error exits 2.
//
// wavik-compile FILE --device CODE --elf OUT [--waves PATH]... [--dump BITS] [--compress]:
// compiles through the compiler facade with the AWG device properties of CODE (FIFO play mode
// for code 2, as the JSON compilation sets it), registers the waveform files or folders given,
// prints the message report and writes the program image to OUT (exit 1 on failure).
// wavik-compile FILE --json OPTIONS --type MODEL [--options TEXT] [--index N] [--elf OUT]: the
// compilation from JSON options; prints the result JSON and writes the image to OUT; a failure
// prints its text and exits 1.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"
#include "sequencer/facade/wavik_compiler.hpp"

namespace {

const char* kindName(orvane::sequencer::MessageKind kind) {
  switch (kind) {
    case orvane::sequencer::MessageKind::error: return "error";
    case orvane::sequencer::MessageKind::warning: return "warning";
    case orvane::sequencer::MessageKind::info: return "info";
  }
  return "?";
}

int usage() {
  std::cerr << "usage: wavik-compile FILE --device CODE [--dump BITS] [--optimize FLAGS] [--timing REPORT]"
               " [--cancel-after N]\n"
               "       wavik-compile FILE --device CODE --elf OUT [--waves PATH]... [--dump BITS] [--compress]\n"
               "       wavik-compile FILE --json OPTIONS --type MODEL [--options TEXT] [--index N] [--elf OUT]\n";
  return 2;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

// The facade road: one image for a device code.
int compileImage(const std::string& source, long device, unsigned long dump, bool compress,
                 const std::vector<std::string>& waves, const std::string& elfPath) {
  using namespace orvane::sequencer;
  try {
    AWGCompilerConfig config =
        orvane::compilerConfigFor(orvane::awgDevicePropsOfCode(static_cast<std::int32_t>(device)));
    config.dumpFlags = dump;
    config.compressSourceSections = compress;
    AWGCompiler compiler(config);
    try {
      if (!waves.empty()) compiler.loadWaveformFile(waves);
      compiler.compileString(source);
      compiler.writeElf(elfPath);
    } catch (const orvane::VQAWGCompilerException& e) {
      std::cout << compiler.messageReport() << "failed: " << e.what() << "\n";
      return 1;
    }
    std::cout << compiler.messageReport();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "wavik-compile: " << e.what() << "\n";
    return 2;
  }
}

// The JSON-options road.
int compileJson(const std::string& source, const std::string& type, const std::string& options,
                unsigned long index, const std::string& arguments, const std::string& elfPath) {
  orvane::WavikCompileResult result;
  try {
    result = orvane::compileWavik(source, type, options, index, arguments);
  } catch (const orvane::VQException& e) {
    std::cout << "failed (" << e.code() << "): " << e.what() << "\n";
    return 1;
  }
  std::cout << result.json << "\n";
  if (!elfPath.empty() && !writeFile(elfPath, result.elf)) {
    std::cerr << "wavik-compile: cannot write " << elfPath << "\n";
    return 2;
  }
  return 0;
}

// Lets `allowed` questions pass, then asks to stop.
class CancelAfter : public orvane::CancelCallback {
 public:
  explicit CancelAfter(unsigned long allowed) : allowed_(allowed) {}
  bool cancelled() override { return asked_++ >= allowed_; }

 private:
  unsigned long allowed_;
  unsigned long asked_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::sequencer;
  std::string path;
  long device = -1;
  unsigned long dump = 0;
  unsigned long optimize = 0;
  std::string reportPath;
  std::string elfPath;
  std::string jsonOptions;
  std::string type;
  std::string options;
  unsigned long index = 0;
  bool compress = false;
  bool json = false;
  std::vector<std::string> waves;
  std::shared_ptr<CancelAfter> cancel;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--timing" && i + 1 < argc) {
      reportPath = argv[++i];
    } else if (arg == "--elf" && i + 1 < argc) {
      elfPath = argv[++i];
    } else if (arg == "--json" && i + 1 < argc) {
      jsonOptions = argv[++i];
      json = true;
    } else if (arg == "--type" && i + 1 < argc) {
      type = argv[++i];
    } else if (arg == "--options" && i + 1 < argc) {
      options = argv[++i];
    } else if (arg == "--waves" && i + 1 < argc) {
      waves.emplace_back(argv[++i]);
    } else if (arg == "--compress") {
      compress = true;
    } else if (arg == "--index" && i + 1 < argc) {
      index = std::strtoul(argv[++i], nullptr, 0);
    } else if ((arg == "--device" || arg == "--dump" || arg == "--optimize" || arg == "--cancel-after") && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const unsigned long number = std::strtoul(text, &end, 0);
      if (*text == '\0' || *end != '\0') return usage();
      if (arg == "--device") {
        device = static_cast<long>(number);
      } else if (arg == "--optimize") {
        optimize = number;
      } else if (arg == "--cancel-after") {
        cancel = std::make_shared<CancelAfter>(number);
      } else {
        dump = number;
      }
    } else if (path.empty() && !arg.starts_with("--")) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty() || (json ? type.empty() : device < 0)) return usage();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "wavik-compile: cannot read " << path << "\n";
    return 2;
  }
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (json) return compileJson(source, type, options, index, jsonOptions, elfPath);
  if (!elfPath.empty()) return compileImage(source, device, dump, compress, waves, elfPath);

  DeviceConstants constants;
  try {
    constants = getDeviceConstants(static_cast<std::uint32_t>(device));
  } catch (const std::exception& e) {
    std::cerr << "wavik-compile: " << e.what() << "\n";
    return 2;
  }
  AWGCompilerConfig config;
  config.deviceCode = static_cast<std::int32_t>(device);
  config.dumpFlags = static_cast<std::uint32_t>(dump);
  config.optimizerFlags = static_cast<std::uint32_t>(optimize);
  config.timingReport = !reportPath.empty();
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  if (cancel) compiler.setCancelCallback(cancel);
  int status = 0;
  std::vector<Assembler> records;
  std::string failure;
  try {
    records = compiler.compile(source);
  } catch (const std::exception& e) {
    failure = e.what();
    status = 1;
  }
  for (const auto& message : compiler.getMessages()) {
    std::cout << kindName(message.kind) << " " << message.line << ": " << message.text << "\n";
  }
  if (status != 0) {
    std::cout << "failed: " << failure << "\n";
    return status;
  }
  for (const auto& record : records) std::cout << record.toString() << "\n";
  if (!reportPath.empty()) {
    std::ofstream report(reportPath, std::ios::binary | std::ios::trunc);
    report << compiler.getTimingReport();
    if (!report.flush()) {
      std::cerr << "wavik-compile: cannot write " << reportPath << "\n";
      return 2;
    }
  }
  return 0;
}
