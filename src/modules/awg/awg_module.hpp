#pragma once

// The AWG module: compiles a sequencer program for every AWG core of one instrument or of a
// synchronised group of instruments, uploads the images and starts and stops the sequencers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/awg/awg_device.hpp"
#include "modules/framework/basic_core_module.hpp"

namespace orvane {

struct VQEvent;
class CompilerCancelCallback;
namespace sequencer {
struct AWGCompilerConfig;
struct ElfSectionProbe;
}  // namespace sequencer

// Driven entirely by its parameters, on its worker thread: "compiler/start" compiles the
// source file, a non-empty "compiler/sourcestring" compiles that text, "elf/upload" uploads
// the images, "awg/enable" starts (1) or stops (0) the sequencers. Results are reported in
// "compiler/statusstring" (lines separated by "\n"), "compiler/status", "elf/status",
// "elf/checksum" and "progress".
//
// A caller must know: nothing is compiled or uploaded until the module executes; the latest
// request before the next pass of the worker wins; any parameter set interrupts a running
// compilation or upload (the set is applied afterwards). Files live below "directory" +
// "awg": "src" (sources), "waves" (waveforms, with the parse cache ".cache") and "elf"
// (images, named device + "_" + core node index + "_" + "elf/file"). Source, waveform and
// image names are relative to those folders: absolute names and names holding ".." are
// refused, as are names and "directory" holding a NUL byte. An image is uploaded only to a
// device of its target and with at least its minimum bitstream revision; a device that reports
// revision 0 gets it with a warning. An image larger than the device's memory is refused
// before it is read. Made only through the module factory (type name "awgModule").
class AwgModule final : public BasicCoreModule, public SharedMaker<AwgModule> {
 public:
  static constexpr const char* kModuleName = "awgModule";

  ~AwgModule() override;

 private:
  friend class SharedMaker<AwgModule>;

  AwgModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
            const std::string& extraPath);

  void run() override;
  double doProgress() override;

  // Change reactions (worker thread).
  void onStartChanged();
  void onSourceStringChanged();
  void onElfUploadChanged();
  void onDirectoryChanged();
  void onDeviceChanged();
  void onEnableChanged();

  // Status reporting.
  void appendStatus(const std::string& text);
  void resetStatus(const std::string& text);
  void setCompileStatus(std::int32_t status);
  void finishAction();

  bool detectCores(bool apply);
  void pollEnable();
  // The enable node of core k, and the one the module watches.
  std::string enablePath(std::uint64_t core) const;
  std::string watchedEnablePath() const;
  void clearWaveformCache();
  void createDirectories();
  std::string awgDirectory() const;
  std::string elfPath(std::uint64_t core) const;

  // Compiles the source for every core into its image; false (with status text) on failure.
  bool compile();
  bool compileCores();
  // The steps of compiling: the waveform files, the settings common to every core, and core c's
  // image (its result status, or none after a failure with status text).
  std::vector<std::string> waveformFiles() const;
  sequencer::AWGCompilerConfig compilerConfig();
  std::optional<std::int32_t> compileCore(std::uint64_t c, sequencer::AWGCompilerConfig& config,
                                          const std::vector<std::string>& waveforms,
                                          const std::shared_ptr<CompilerCancelCallback>& cancel);
  // Uploads every core's image; false (with status text) on failure.
  bool uploadElf();
  bool uploadCores();
  bool uploadCore(std::uint64_t k);
  // The steps of core k's upload: the image's version record checked against the device, the
  // image handed to the device, and the wait until the device has taken it.
  void checkVersionRecord(std::uint64_t k, const sequencer::ElfSectionProbe& record);
  void transferImage(std::uint64_t k, std::span<const char> image);
  void awaitDeviceLoad(std::uint64_t k);
  // Adds `message` to the status and throws it as VQAPIException.
  [[noreturn]] void refuseUpload(const std::string& message);

  std::unique_ptr<VQEvent> event_;
  std::int32_t pendingAction_ = 0;  // 0 none, 1 upload, 2 compile (and upload)
  AwgDeviceAccessor accessor_;
  std::uint32_t sequencerType_ = 0;
  bool enable_ = false;
  bool mdsEnable_ = false;
  std::set<std::string> clearedCaches_;
  std::string directory_;
  AwgModuleSettings settings_;

  std::shared_ptr<ModuleParamString> sourceFileParam_, sourceStringParam_, waveformsParam_, statusStringParam_;
  std::shared_ptr<ModuleParamInt> compilerStatusParam_, startParam_, uploadAfterCompileParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> indexParam_, sequencerTypeParam_;
  std::shared_ptr<ModuleParamString> directoryParam_, elfFileParam_;
  std::shared_ptr<ModuleParamInt> elfUploadParam_, elfStatusParam_, checksumParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> mdsGroupParam_, enableParam_, mdsEnableParam_;
};

}  // namespace orvane
