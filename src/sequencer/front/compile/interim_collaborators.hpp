#pragma once

// Narrow stand-ins for the collaborators of the compile pipeline whose own libraries have not
// been written yet: the built-in function table, the timing recorder and analysis, the prefetch
// planner and the program-list optimiser. Each has the operations the pipeline calls and does
// the least that keeps a compilation correct: built-in calls reach only the compile-time math
// and waveform functions, the planner attaches the load root and leaves the list as it is, the
// optimiser changes nothing. Each is replaced by the real class when that lands.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compile/compiler_config.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/math_compiler.hpp"
#include "sequencer/front/resources.hpp"
#include "sequencer/front/timing_element.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer::interim {

// The built-in functions, as far as they exist: the compile-time math functions and the
// waveform functions.
class CustomFunctions {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& constants,
                  std::shared_ptr<Wavetable> wavetable, std::shared_ptr<WaveformGenerator> generator,
                  std::shared_ptr<AsmCommands> asmCommands, WarningCallback warning);

  // A name no user function may take.
  bool hasFunction(const std::string& name) const;
  // A math function with const or cvar arguments gives one const (71 for another argument,
  // a math failure as CustomFunctionsException); any other name goes to the waveform functions,
  // whose failures come back as CustomFunctionsException or CustomFunctionsValueException.
  std::shared_ptr<EvalResults> call(const std::string& name, const std::vector<EvalResultValue>& arguments,
                                    const std::shared_ptr<Resources>& scope);

  std::shared_ptr<StaticResources> staticScope;
  // Node indices the built-in functions access; none here.
  std::vector<std::uint32_t> nodeList;

 private:
  MathCompiler math_;
  std::shared_ptr<WaveformGenerator> generator_;
};

// Timing statements and the links between them.
class TimingRecorder {
 public:
  explicit TimingRecorder(const DeviceConstants& constants) : constants_(constants) {}

  void suspend() { ++suspended_; }
  void resume() {
    if (suspended_ > 0) --suspended_;
  }
  bool isSuspended() const noexcept { return suspended_ > 0; }

  // Records a copy of `element` unless one with its id is recorded; ignored while suspended.
  void addStatement(const Element& element);
  // Opens a link from `element`; returns its id (0 while suspended).
  std::int32_t openEntry(const Element& element, const std::string& label, bool flag);
  // Closes the innermost open link at `target`.
  void closeEntry(const Element& target, bool never);
  // addStatement, then openEntry with an empty label.
  void addAndOpen(const Element& element);
  void linkBack(std::int32_t statementId);
  void removeScope(const std::string& text);
  void clear();

  // The report: statements and links as JSON, indented when `pretty`.
  std::string toJson(bool pretty) const;
  const std::vector<Element>& statements() const noexcept { return statements_; }

 private:
  struct Link {
    std::int32_t id;
    std::int32_t source;
    std::int32_t target;
    std::string label;
    bool never;
  };

  const DeviceConstants& constants_;
  int suspended_ = 0;
  std::vector<Element> statements_;
  std::vector<Link> open_;
  std::vector<Link> links_;
  std::int32_t nextLinkId_ = 1;
};

// The prefetch planner's place in the pipeline: the load root of the program tree, the
// waveforms each device plays, and the program list passed through unchanged.
class PrefetchPlanner {
 public:
  PrefetchPlanner(const AWGCompilerConfig& config, const DeviceConstants& constants,
                  std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> global,
                  std::function<void(const std::string&)> warning);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancel_ = std::move(callback); }
  // A fresh load node carried by `loadEntry` becomes the root, `chain` its next.
  void setRoot(const std::shared_ptr<Node>& chain, AsmEntry& loadEntry);
  void analyse() {}
  void plan() {}
  void planFifo() {}
  // The waveforms the program tree refers to, for device 0 (std::out_of_range beyond it).
  std::vector<std::shared_ptr<Waveform>> waveformsOfDevice(std::uint64_t device) const;
  void printTree(std::ostream& out) const;
  std::vector<AsmEntry> applyToProgramList(std::vector<AsmEntry> list) const { return list; }
  std::int32_t channelMask() const noexcept { return 0; }
  bool channelFlag() const noexcept { return false; }

 private:
  std::shared_ptr<Node> root_;
  std::weak_ptr<CancelCallback> cancel_;
};

// The program-list optimiser's place in the pipeline; changes nothing.
class Optimizer {
 public:
  std::vector<AsmEntry> removeUnreachableCode(std::vector<AsmEntry> list) const { return list; }
  std::vector<AsmEntry> optimize(std::vector<AsmEntry> list) const { return list; }
};

// The timing analysis' place in the pipeline; adds nothing.
class TimingAnalysis {
 public:
  void run(TimingRecorder&) const {}
};

}  // namespace orvane::sequencer::interim
