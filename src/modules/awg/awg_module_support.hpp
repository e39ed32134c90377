#pragma once

// What the AWG module's compile and upload steps share: the callbacks that connect them to a
// running compilation or transfer, and the check of the file names a client gives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/operation_callbacks.hpp"

namespace orvane {

class ModuleParamDouble;

// Nanoseconds of the steady clock.
inline std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Refuses a name that is to stay inside its folder but is absolute or steps out with "..":
// VQAPIException naming `what` and the name.
void checkRelativeName(const std::string& name, const std::string& what);

// Lets a module parameter set interrupt a compilation: throws VQInterruptException
// "Compiler interrupted." once the module's set-pending flag is raised.
class CompilerCancelCallback final : public CancelCallback {
 public:
  explicit CompilerCancelCallback(const std::atomic<bool>& setPending) : setPending_(&setPending) {}
  bool cancelled() override;

 private:
  const std::atomic<bool>* setPending_;
  std::int64_t lastCall_ = steadyNanoseconds();
};

// Lets a module parameter set cancel an image transfer: true once the set-pending flag is
// raised (the upload then ends as interrupted).
class ElfUploadCancelCallback final : public CancelCallback {
 public:
  explicit ElfUploadCancelCallback(const std::atomic<bool>& setPending) : setPending_(&setPending) {}
  bool cancelled() override;

 private:
  const std::atomic<bool>* setPending_;
  std::int64_t lastCall_ = steadyNanoseconds();
};

// Turns the transfer progress of core k of N into the module's progress: the transfer moves
// through the first fifth of the core's share, at most every 100 ms, never past 0.98.
class ElfUploadProgressCallback final : public ProgressCallback {
 public:
  ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress, std::uint64_t cores, std::uint64_t core)
      : progress_(std::move(progress)), cores_(cores), core_(core) {}
  void progress(double value) override;

 private:
  std::shared_ptr<ModuleParamDouble> progress_;
  std::int64_t lastAccepted_ = steadyNanoseconds();
  std::uint64_t cores_;
  std::uint64_t core_;
};

}  // namespace orvane
