// The compile step of the AWG module: one image per AWG core.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/operation_callbacks.hpp"
#include "foundation/text_utils.hpp"
#include "modules/awg/awg_module.hpp"
#include "modules/awg/awg_module_support.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// The order of badness of compile results: compiled, compiled with warnings, failed.
int severityOf(std::int32_t status) {
  switch (status) {
    case 0: return 1;
    case 2: return 2;
    case 1: return 3;
    default: return 0;
  }
}

}  // namespace

bool CompilerCancelCallback::cancelled() {
  const std::int64_t now = steadyNanoseconds();
  if (now - lastCall_ > 500'000'000) {
    ORVANE_LOG(debug) << "CompilerCancelCallback was not called for " << (now - lastCall_) / 1'000'000 << " ms.";
  }
  lastCall_ = now;
  if (setPending_->load()) {
    ORVANE_LOG(status) << "Compiler interrupted";
    ORVANE_THROW(VQInterruptException("Compiler interrupted."));
  }
  return false;
}

bool AwgModule::compile() {
  try {
    return compileCores();
  } catch (const VQException& e) {
    const std::string description = describeException(e);
    ORVANE_LOG(error) << "AWG module: compiler failed: " << description;
    appendStatus(description);
    appendStatus("Compilation failed");
    setCompileStatus(1);
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "AWG module: compiler failed: " << e.what();
    appendStatus(std::string("General error: ") + e.what());
    appendStatus("Compilation failed");
    setCompileStatus(1);
  }
  return false;
}

bool AwgModule::compileCores() {
  const bool fileSource = settings_.compileRequest;
  if (fileSource && settings_.sourceFile.empty()) ORVANE_THROW(VQAPIException("Sequencer file to compile missing."));
  if (!fileSource && settings_.sourceString.empty()) ORVANE_THROW(VQAPIException("Sequencer string to compile empty."));
  if (fileSource) checkRelativeName(settings_.sourceFile, "Sequencer file");

  if (settings_.elfFile.empty()) {
    const std::string name =
        fileSource ? std::filesystem::path(settings_.sourceFile).stem().string() + ".elf" : "awg_default.elf";
    elfFileParam_->setString(name, false);
  }
  checkRelativeName(settings_.elfFile, "ELF file");

  if (!detectCores(true)) {
    settings_.compileStatus = 1;
    return false;
  }

  const std::vector<std::string> waveforms = waveformFiles();
  sequencer::AWGCompilerConfig config = compilerConfig();
  const auto cancel = std::make_shared<CompilerCancelCallback>(requestPending);
  std::int32_t worst = -1;
  for (std::uint64_t c = 0; c < settings_.coreCount; ++c) {
    const std::optional<std::int32_t> status = compileCore(c, config, waveforms, cancel);
    if (!status) return false;
    // Several cores report the worst of their results.
    if (severityOf(*status) > severityOf(worst)) worst = *status;
    settings_.compileStatus = worst;
    ORVANE_LOG(info) << "Sequence successfully compiled and written to " << elfPath(c);
  }
  return true;
}

// The waveform files to load: the listed ones below the "waves" folder, else the folder itself.
std::vector<std::string> AwgModule::waveformFiles() const {
  const std::filesystem::path waves = std::filesystem::path(awgDirectory()) / "waves";
  std::vector<std::string> waveforms;
  if (settings_.waveforms.empty()) {
    waveforms.push_back(waves.string());
  } else {
    for (std::string_view entry : splitAt(settings_.waveforms, ';')) {
      checkRelativeName(std::string(entry), "Waveform file");
      waveforms.push_back((waves / entry).string());
    }
  }
  return waveforms;
}

// The settings every core compiles with; each core adds its own options, index and rate.
sequencer::AWGCompilerConfig AwgModule::compilerConfig() {
  const detail::AwgDevice& flavour = accessor_.handleNoValue();
  sequencer::AWGCompilerConfig config = compilerConfigFor(flavour.props());
  config.fifoMode = flavour.fifoPlay();
  config.coreCount = settings_.coreCount;
  config.optimizerFlags = 255;
  config.dumpFlags = 0;
  config.maxUnrollIterations = 0x20000;
  config.annotateSource = false;
  config.compressSourceSections = false;
  config.parseCacheLimit = 0x8000000;
  config.parseCacheFolder = std::filesystem::path(awgDirectory()) / "waves" / ".cache";
  return config;
}

std::optional<std::int32_t> AwgModule::compileCore(std::uint64_t c, sequencer::AWGCompilerConfig& config,
                                                   const std::vector<std::string>& waveforms,
                                                   const std::shared_ptr<CompilerCancelCallback>& cancel) {
  const bool fileSource = settings_.compileRequest;
  const std::uint64_t cores = settings_.coreCount;
  const detail::AwgDevice& core = *settings_.coreDevices.at(c);
  config.options.clear();
  // The pieces point into the text: it must outlive the loop.
  const std::string options = session().getString("/" + core.device() + "/features/options");
  for (std::string_view option : splitAt(options, '\n')) {
    if (!option.empty()) config.options.emplace_back(option);
  }
  config.awgIndex = settings_.coreIndices.at(c) / std::max<std::uint64_t>(cores, 1);
  config.core = c;
  config.sampleRate = core.sampleClock();
  // The image is for this core's own device, whose upload takes images up to its own memory: a
  // group may mix memory options.
  config.maxElfSize = core.props().maxElfSize;

  sequencer::AWGCompiler compiler(config);
  compiler.setCancelCallback(cancel);
  try {
    compiler.loadWaveformFile(waveforms);
  } catch (const VQAWGCompilerException&) {
    appendStatus(compiler.messageReport());
    settings_.compileStatus = 1;
    return std::nullopt;
  }
  settings_.compileStatus = -1;
  compilerStatusParam_->setInt(-1, false);
  elfStatusParam_->setInt(-1, false);

  const std::string source = (std::filesystem::path(awgDirectory()) / "src" / settings_.sourceFile).string();
  std::string line = fileSource ? "Compiling file " + source : "Compiling source string";
  if (cores >= 2) line += " for core " + std::to_string(c + 1) + " of " + std::to_string(cores);
  appendStatus(line);
  ORVANE_LOG(info) << line;

  std::int32_t status = 0;
  try {
    if (fileSource) {
      compiler.compileFile(source);
    } else {
      compiler.compileString(settings_.sourceString);
    }
    compiler.writeElf(elfPath(c));
    const std::string report = compiler.messageReport();
    if (!report.empty()) {
      appendStatus(report);
      status = 2;
    } else {
      appendStatus("Compilation successful");
    }
  } catch (const VQAWGCompilerException& e) {
    const std::string report = compiler.messageReport();
    appendStatus(report.empty() ? std::string(e.what()) : report);
    appendStatus("Compilation failed");
    settings_.compileStatus = 1;
    return std::nullopt;
  }
  return status;
}

}  // namespace orvane
