#include "sequencer/front/compile/interim_collaborators.hpp"

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer::interim {

CustomFunctions::CustomFunctions(const AWGCompilerConfig&, const DeviceConstants&, std::shared_ptr<Wavetable>,
                                 std::shared_ptr<WaveformGenerator> generator, std::shared_ptr<AsmCommands>,
                                 WarningCallback)
    : generator_(std::move(generator)) {}

bool CustomFunctions::hasFunction(const std::string& name) const {
  return math_.hasFunction(name, 0, true) || generator_->hasFunction(name);
}

std::shared_ptr<EvalResults> CustomFunctions::call(const std::string& name,
                                                   const std::vector<EvalResultValue>& arguments,
                                                   const std::shared_ptr<Resources>&) {
  if (math_.hasFunction(name, arguments.size(), false)) {
    std::vector<double> numbers;
    for (const auto& argument : arguments) {
      if (argument.varType != VarType::const_ && argument.varType != VarType::cvar) {
        throw CustomFunctionsException(formatCompilerMessage(71, name));
      }
      numbers.push_back(argument.value.toDouble());
    }
    auto results = makeEvalResults();
    try {
      results->setConstDouble(math_.call(name, numbers));
    } catch (const MathCompilerException& e) {
      throw CustomFunctionsException(e.what());
    }
    return results;
  }
  std::vector<Value> values;
  values.reserve(arguments.size());
  for (const auto& argument : arguments) values.push_back(argument.value);
  try {
    return generator_->callAsEvalResults(name, values);
  } catch (const WaveformGeneratorValueException& e) {
    throw CustomFunctionsValueException(e.what());
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  }
}

}  // namespace orvane::sequencer::interim
