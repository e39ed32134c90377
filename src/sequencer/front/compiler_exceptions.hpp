#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace orvane::sequencer {

// The failures of the sequencer compiler and the code around it: one small class per component,
// each a standard exception that carries nothing but a text (as a rule a formatted compiler
// message). `what` returns the text, or the class's own fixed text when the text is empty.
// None derives from another, so a handler names the component it expects or std::exception.
#define ORVANE_SEQUENCER_EXCEPTION(Name, fallback)                                     \
  class Name : public std::exception {                                                 \
   public:                                                                             \
    explicit Name(std::string message) : message_(std::move(message)) {}               \
    const char* what() const noexcept override {                                       \
      return message_.empty() ? fallback : message_.c_str();                           \
    }                                                                                  \
                                                                                       \
   private:                                                                            \
    std::string message_;                                                              \
  }

// Ends a compilation; the compile pipeline throws it with the reason.
ORVANE_SEQUENCER_EXCEPTION(CompilerException, "Compiler Exception");
// A compile-time value that cannot be converted or compared; thrown with its throw location.
ORVANE_SEQUENCER_EXCEPTION(ValueException, "Value Exception");
// A variable type outside the language's seven types.
ORVANE_SEQUENCER_EXCEPTION(VarTypeException, "VarType Exception");
// Scopes, symbols and registers.
ORVANE_SEQUENCER_EXCEPTION(ResourcesException, "Resource Exception");
// The timing analysis.
ORVANE_SEQUENCER_EXCEPTION(TimingAnalysisException, "TimingAnalysis Exception");
// The built-in functions.
ORVANE_SEQUENCER_EXCEPTION(CustomFunctionsException, "CustomFunctions Exception");
// The waveform functions.
ORVANE_SEQUENCER_EXCEPTION(WaveformGeneratorException, "WaveformGenerator Exception");
// The wave table.
ORVANE_SEQUENCER_EXCEPTION(WavetableException, "Wavetable Exception");
// The compile-time math functions.
ORVANE_SEQUENCER_EXCEPTION(MathCompilerException, "MathCompiler Exception");
// The waveform cache model.
ORVANE_SEQUENCER_EXCEPTION(CacheException, "Cache Exception");
// The CSV waveform reader.
ORVANE_SEQUENCER_EXCEPTION(CsvException, "CSV Exception");

#undef ORVANE_SEQUENCER_EXCEPTION

// The built-in functions, for bad argument values and unknown nodes: also says which argument,
// by its position in the call counted from 0. While the failure travels out of expanded
// user-defined functions the evaluator fills in the name of the variable written at that
// position (empty when it is no plain variable) and the line of the built-in call, so that the
// failure is reported once, where the bad value was written.
class CustomFunctionsValueException : public std::exception {
 public:
  explicit CustomFunctionsValueException(std::string message, std::uint64_t argumentIndex = 0)
      : message_(std::move(message)), argumentIndex(argumentIndex) {}
  const char* what() const noexcept override {
    return message_.empty() ? "CustomFunctions Exception" : message_.c_str();
  }

 private:
  std::string message_;

 public:
  std::uint64_t argumentIndex;
  std::string argumentText;
  std::int32_t line = -1;
};

// The program-list optimiser: also carries the source line the failure belongs to (below 0
// when it belongs to none, and the compiler reports it at the line it is at).
class OptimizeException : public std::exception {
 public:
  explicit OptimizeException(std::string message, std::int32_t line = -1)
      : message_(std::move(message)), line_(line) {}
  const char* what() const noexcept override { return message_.empty() ? "Optimize Exception" : message_.c_str(); }
  std::int32_t line() const noexcept { return line_; }

 private:
  std::string message_;
  std::int32_t line_;
};

// The waveform functions, for bad argument values: also says which argument, by its 1-based
// position in the call (0 when no single argument is at fault).
class WaveformGeneratorValueException : public std::exception {
 public:
  explicit WaveformGeneratorValueException(std::string message, int position = 0)
      : message_(std::move(message)), position_(position) {}
  const char* what() const noexcept override {
    return message_.empty() ? "WaveformGenerator Value Exception" : message_.c_str();
  }
  int position() const noexcept { return position_; }

 private:
  std::string message_;
  int position_;
};

}  // namespace orvane::sequencer
