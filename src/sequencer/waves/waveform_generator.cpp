#include "sequencer/waves/waveform_generator.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <exception>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_bound.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningSink warning,
                                     std::uint64_t maxImageSize)
    : wavetable_(std::move(wavetable)), warning_(std::move(warning)), maxImageSize_(maxImageSize) {
  using Member = Signal (WaveformGenerator::*)(const Arguments&);
  const std::pair<const char*, Member> table[] = {
      {"zeros", &WaveformGenerator::zeros},
      {"ones", &WaveformGenerator::ones},
      {"sine", &WaveformGenerator::sine},
      {"cosine", &WaveformGenerator::cosine},
      {"sinc", &WaveformGenerator::sinc},
      {"ramp", &WaveformGenerator::ramp},
      {"sawtooth", &WaveformGenerator::sawtooth},
      {"triangle", &WaveformGenerator::triangle},
      {"gauss", &WaveformGenerator::gauss},
      {"drag", &WaveformGenerator::drag},
      {"blackman", &WaveformGenerator::blackman},
      {"hamming", &WaveformGenerator::hamming},
      {"hann", &WaveformGenerator::hann},
      {"rect", &WaveformGenerator::rect},
      {"chirp", &WaveformGenerator::chirp},
      {"mask", &WaveformGenerator::mask},
      {"marker", static_cast<Member>(&WaveformGenerator::marker)},
      {"rand", &WaveformGenerator::rand},
      {"randomGauss", &WaveformGenerator::randomGauss},
      {"randomUniform", &WaveformGenerator::randomUniform},
      {"lfsrGaloisMarker", &WaveformGenerator::lfsrGaloisMarker},
      {"rrc", &WaveformGenerator::rrc},
      {"vect", &WaveformGenerator::vect},
      {"placeholder", &WaveformGenerator::placeholder},
      {"join", &WaveformGenerator::join},
      {"add", &WaveformGenerator::add},
      {"interleave", &WaveformGenerator::interleave},
      {"scale", &WaveformGenerator::scale},
      {"multiply", &WaveformGenerator::multiply},
      {"cut", &WaveformGenerator::cut},
      {"flip", &WaveformGenerator::flip},
      {"filter", &WaveformGenerator::filter},
      {"circshift", &WaveformGenerator::circshift},
  };
  for (const auto& [name, member] : table) {
    functions_.emplace(name, [this, member = member](const Arguments& a) { return (this->*member)(a); });
  }
  deprecated_ = {{"mask", "marker"}, {"rand", "randomGauss"}};
  freshResult_ = {"placeholder", "rand", "randomGauss", "randomUniform"};
}

bool WaveformGenerator::hasFunction(const std::string& name) const {
  return functions_.contains(name) || deprecated_.contains(name);
}

std::shared_ptr<Waveform> WaveformGenerator::call(const std::string& name, const Arguments& arguments) {
  if (const auto old = deprecated_.find(name); old != deprecated_.end()) {
    warn(formatCompilerMessage(52, name, old->second));
  }
  const auto function = functions_.find(name);
  if (function == functions_.end()) throw WaveformGeneratorValueException(formatCompilerMessage(210, name), 0);
  return evaluate(name, arguments, function->second);
}

std::shared_ptr<Waveform> WaveformGenerator::evaluate(const std::string& name, const Arguments& arguments,
                                                      const Function& function) {
  if (!freshResult_.contains(name)) {
    if (auto earlier = wavetable_->findGeneratedWaveform(name, arguments)) {
      ++earlier->useCount;
      return earlier;
    }
  }
  return wavetable_->newGeneratedWaveform(function(arguments), name, arguments);
}

std::shared_ptr<EvalResults> WaveformGenerator::callAsEvalResults(const std::string& name,
                                                                 const Arguments& arguments) {
  auto waveform = call(name, arguments);
  auto results = makeEvalResults();
  results->setValue(EvalResultValue{VarType::wave, OperandKind::none, Value(waveform->name), -1});
  results->wave = std::move(waveform);
  return results;
}

void WaveformGenerator::makeZeros(std::uint32_t length) {
  const auto made = call("zeros", Arguments{Value(length)});
  if (auto found = wavetable_->findWaveform(made->name)) found->markedForLoad = true;
}

void WaveformGenerator::warn(const std::string& text) const {
  if (warning_) warning_(text);
}

std::uint32_t WaveformGenerator::uintArgument(const Value& value, const std::string& argumentName, int position,
                                              const std::string& functionName) const {
  if (value.type() == ValueType::string) {
    throw WaveformGeneratorException(formatCompilerMessage(82, argumentName, functionName));
  }
  try {
    return value.toUint();
  } catch (const boost::numeric::negative_overflow&) {
    throw WaveformGeneratorValueException(formatCompilerMessage(91, argumentName, functionName), position);
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(formatCompilerMessage(93, argumentName, functionName, "positive"),
                                          position);
  } catch (const std::exception&) {
    throw WaveformGeneratorException(formatCompilerMessage(82, argumentName, functionName));
  }
}

std::int32_t WaveformGenerator::intArgument(const Value& value, const std::string& argumentName, int position,
                                            const std::string& functionName) const {
  if (value.type() == ValueType::string) {
    throw WaveformGeneratorException(formatCompilerMessage(82, argumentName, functionName));
  }
  try {
    return value.toInt();
  } catch (const boost::numeric::negative_overflow&) {
    throw WaveformGeneratorValueException(formatCompilerMessage(93, argumentName, functionName, "negative"),
                                          position);
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(formatCompilerMessage(93, argumentName, functionName, "positive"),
                                          position);
  } catch (const std::exception&) {
    throw WaveformGeneratorException(formatCompilerMessage(82, argumentName, functionName));
  }
}

double WaveformGenerator::doubleArgument(const Value& value, const std::string& argumentName,
                                         const std::string& functionName) const {
  if (value.type() == ValueType::string) {
    throw WaveformGeneratorException(formatCompilerMessage(82, argumentName, functionName));
  }
  try {
    return value.toDouble();
  } catch (const std::exception&) {
    throw WaveformGeneratorValueException(formatCompilerMessage(82, argumentName, functionName), 0);
  }
}

double WaveformGenerator::amplitudeArgument(const Value& value, const std::string& argumentName,
                                            const std::string& functionName) const {
  const double amplitude = doubleArgument(value, argumentName, functionName);
  if (amplitude > 1.0 || amplitude < -1.0) warn(formatCompilerMessage(81, functionName));
  return amplitude;
}

std::uint32_t WaveformGenerator::lengthArgument(const Value& value, const std::string& argumentName,
                                                const std::string& functionName) const {
  const std::uint32_t length = uintArgument(value, argumentName, 1, functionName);
  checkWaveformSize(functionName, length, 1, 1);
  return length;
}

void WaveformGenerator::checkWaveformSize(const std::string& functionName, std::uint64_t length, std::uint64_t channels,
                                          int position) const {
  if (channels == 0) return;
  const WaveformBound largest = largestWaveform(wavetable_->constants(), maxImageSize_, channels);
  if (length <= largest.frames) return;
  throw WaveformGeneratorValueException(waveformTooLarge(largest, functionName, length), position);
}

void WaveformGenerator::checkImageSize(const std::string& functionName, std::uint64_t length, std::uint64_t channels,
                                       int position) const {
  if (channels == 0) return;
  const std::uint64_t largest = framesInBytes(wavetable_->constants(), maxImageSize_, channels);
  if (length <= largest) return;
  throw WaveformGeneratorValueException(formatCompilerMessage(248, functionName, length, largest), position);
}

std::shared_ptr<Waveform> WaveformGenerator::waveformArgument(const Value& value, const std::string& argumentName,
                                                              int position, const std::string& functionName) const {
  if (value.type() != ValueType::string) {
    throw WaveformGeneratorException(formatCompilerMessage(83, argumentName, functionName));
  }
  const std::string& name = std::get<std::string>(value.payload());
  if (!wavetable_->hasWaveform(name)) {
    throw WaveformGeneratorValueException(formatCompilerMessage(87, functionName, name), position);
  }
  auto waveform = wavetable_->findWaveform(name);
  wavetable_->loadWaveformData(waveform);
  return waveform;
}

}  // namespace orvane::sequencer
