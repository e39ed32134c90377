#pragma once

// A narrow stand-in for the collaborator of the compile pipeline whose own library has not been
// written yet: the built-in function table. It has the operations the pipeline calls and does
// the least that keeps a compilation correct: built-in calls reach only the compile-time math
// and waveform functions. It is replaced by the real class when that lands.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compile/compiler_config.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/math_compiler.hpp"
#include "sequencer/front/resources.hpp"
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

}  // namespace orvane::sequencer::interim
