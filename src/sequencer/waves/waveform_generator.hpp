#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/front/value.hpp"
#include "sequencer/waves/signal.hpp"

namespace orvane {
class CancelCallback;
}

namespace orvane::sequencer {

class Wavetable;
class Waveform;
class EvalResults;

// Evaluates the waveform functions of the sequencer language ("sine", "gauss", "join", ...)
// while a program is compiled: a call names the function and passes compile-time values; the
// result is stored as a generated waveform in the compilation's wave table, or an earlier
// waveform made by the same call is handed back instead. What a caller must know: failures
// throw WaveformGeneratorException (wrong count, wrong kind of argument) or
// WaveformGeneratorValueException (a bad value; its argument position is 1-based, 0 for none),
// both with a compiler message text, and leave the table unchanged; warnings go through the
// warning sink. A waveform whose samples alone are more than the device can ever hold is refused
// before its samples are made: on a device whose cache is its whole wave memory, one larger than
// that memory (message 249); elsewhere one larger than the largest program image the instrument
// takes (message 248). One generator serves one compilation on one thread.
class WaveformGenerator {
 public:
  using Arguments = std::vector<Value>;
  using Function = std::function<Signal(const Arguments&)>;
  using WarningSink = std::function<void(const std::string&)>;

  // `maxImageSize`: the largest program image the instrument takes, in bytes.
  WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningSink warning,
                    std::uint64_t maxImageSize = kLargestElfSize);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancel_ = std::move(callback); }

  // True for a registered function name and for a deprecated one.
  bool hasFunction(const std::string& name) const;

  // Evaluates one waveform-function call: warns 52 for a deprecated name (which still runs its
  // own function); an unknown name throws 210.
  std::shared_ptr<Waveform> call(const std::string& name, const Arguments& arguments);
  // The reuse-or-create step: unless `name` always makes a fresh result, an earlier identical
  // generated waveform is returned with its use count raised; otherwise `function` runs and its
  // signal is stored under `name` and the arguments.
  std::shared_ptr<Waveform> evaluate(const std::string& name, const Arguments& arguments, const Function& function);
  // call, wrapped as the single wave value (the waveform's name) of a new evaluation result
  // that also holds the waveform.
  std::shared_ptr<EvalResults> callAsEvalResults(const std::string& name, const Arguments& arguments);
  // Makes sure an all-zero waveform of `length` exists and is marked for load.
  void makeZeros(std::uint32_t length);

  // Generator functions outside the function table, for the built-in functions.
  Signal grow(const Arguments& arguments);
  Signal interleaveChannels(const Arguments& arguments);

  // Argument converters. Names are "position (role)", as in "1 (length)".
  std::uint32_t uintArgument(const Value& value, const std::string& argumentName, int position,
                             const std::string& functionName) const;
  std::int32_t intArgument(const Value& value, const std::string& argumentName, int position,
                           const std::string& functionName) const;
  double doubleArgument(const Value& value, const std::string& argumentName, const std::string& functionName) const;
  // doubleArgument, warning 81 for a magnitude above 1.0 (the value is kept).
  double amplitudeArgument(const Value& value, const std::string& argumentName, const std::string& functionName) const;
  // A length argument, the first of its function: uintArgument at position 1, then
  // checkWaveformSize for one channel.
  std::uint32_t lengthArgument(const Value& value, const std::string& argumentName,
                               const std::string& functionName) const;
  // Throws WaveformGeneratorValueException (naming `functionName`, at `position`) when `length`
  // frames of `channels` channels are more than the device can ever hold, by the tighter of its
  // two bounds: 249 when its wave memory is (on a device whose cache is its whole wave memory,
  // the frames padded as the wave table pads them take more bytes than that memory: the planner
  // would refuse them with message 49 once played), 248 when the largest program image is (see
  // checkImageSize). Such a waveform can never be played, and its samples alone could exhaust
  // the compiling process.
  void checkWaveformSize(const std::string& functionName, std::uint64_t length, std::uint64_t channels,
                         int position) const;
  // Throws WaveformGeneratorValueException 248 when `length` frames of `channels` channels take
  // more bytes than the largest program image holds: such a waveform can never be uploaded.
  void checkImageSize(const std::string& functionName, std::uint64_t length, std::uint64_t channels,
                      int position) const;
  // The named waveform with its data loaded; 87 for an unknown name, 83 for a non-string.
  std::shared_ptr<Waveform> waveformArgument(const Value& value, const std::string& argumentName, int position,
                                             const std::string& functionName) const;

  // The functions of the table, public for the built-ins and the tests.
  Signal zeros(const Arguments& a);
  Signal ones(const Arguments& a);
  Signal sine(const Arguments& a);
  Signal cosine(const Arguments& a);
  Signal sinc(const Arguments& a);
  Signal ramp(const Arguments& a);
  Signal sawtooth(const Arguments& a);
  Signal triangle(const Arguments& a);
  Signal gauss(const Arguments& a);
  Signal drag(const Arguments& a);
  // The arguments of "gauss" and "drag": length, optional amplitude, position and a sigma other
  // than 0 (message 95); warning 92 for a position beyond the length.
  struct PulseArguments {
    std::uint32_t length;
    double amplitude;
    double position;
    double sigma;
  };
  PulseArguments pulseArguments(const Arguments& a, const char* function) const;
  Signal blackman(const Arguments& a);
  Signal hamming(const Arguments& a);
  Signal hann(const Arguments& a);
  Signal rect(const Arguments& a);
  Signal chirp(const Arguments& a);
  Signal mask(const Arguments& a);
  Signal marker(const Arguments& a);
  Signal rand(const Arguments& a);
  Signal randomGauss(const Arguments& a);
  Signal randomUniform(const Arguments& a);
  Signal lfsrGaloisMarker(const Arguments& a);
  Signal rrc(const Arguments& a);
  Signal vect(const Arguments& a);
  Signal placeholder(const Arguments& a);
  Signal join(const Arguments& a);
  Signal add(const Arguments& a);
  Signal interleave(const Arguments& a);
  Signal scale(const Arguments& a);
  Signal multiply(const Arguments& a);
  Signal cut(const Arguments& a);
  Signal flip(const Arguments& a);
  Signal filter(const Arguments& a);
  Signal circshift(const Arguments& a);

  // A signal's frames in reverse order, channels inside a frame kept; a placeholder unchanged.
  static Signal flipSignal(const Signal& signal);

 private:
  void warn(const std::string& text) const;
  Signal periodic(const Arguments& a, const std::string& functionName, double riseFraction);
  Signal sinusoid(const Arguments& a, const std::string& functionName, bool cosine);
  Signal marker(const Arguments& a, const std::string& functionName, const char* lengthName,
                const char* valueName);
  Signal addOrMultiply(const Arguments& a, const std::string& functionName, bool multiply);
  Signal randomNormal(const Arguments& a, const std::string& functionName, bool threadEngine);
  std::shared_ptr<Wavetable> wavetable_;
  WarningSink warning_;
  std::uint64_t maxImageSize_;
  std::weak_ptr<CancelCallback> cancel_;
  std::unordered_map<std::string, Function> functions_;
  std::unordered_map<std::string, std::string> deprecated_;
  std::set<std::string> freshResult_;
};

}  // namespace orvane::sequencer
