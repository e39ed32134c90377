#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {
namespace {

template <class E>
void expectFallback(const char* fallback) {
  SCOPED_TRACE(fallback);
  EXPECT_STREQ(E("").what(), fallback);
  EXPECT_STREQ(E(" ").what(), " ");
  EXPECT_STREQ(E("R1").what(), "R1");
  const E original("copied");
  const E copy(original);
  EXPECT_STREQ(copy.what(), "copied");
  try {
    throw E("caught as std::exception");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "caught as std::exception");
  }
}

TEST(CompilerExceptions, EmptyMessagesAnswerTheClassText) {
  expectFallback<CompilerException>("Compiler Exception");
  expectFallback<ValueException>("Value Exception");
  expectFallback<VarTypeException>("VarType Exception");
  expectFallback<ResourcesException>("Resource Exception");
  expectFallback<OptimizeException>("Optimize Exception");
  expectFallback<TimingAnalysisException>("TimingAnalysis Exception");
  expectFallback<CustomFunctionsException>("CustomFunctions Exception");
  expectFallback<CustomFunctionsValueException>("CustomFunctions Exception");
  expectFallback<WaveformGeneratorException>("WaveformGenerator Exception");
  expectFallback<WaveformGeneratorValueException>("WaveformGenerator Value Exception");
  expectFallback<WavetableException>("Wavetable Exception");
  expectFallback<MathCompilerException>("MathCompiler Exception");
  expectFallback<CacheException>("Cache Exception");
  expectFallback<CsvException>("CSV Exception");
}

TEST(CompilerExceptions, AnOptimiserFailureCarriesItsLine) {
  EXPECT_EQ(OptimizeException("no line").line(), -1);
  const OptimizeException e("run out of free registers, please reduce complexity", 12);
  EXPECT_EQ(e.line(), 12);
  EXPECT_STREQ(e.what(), "run out of free registers, please reduce complexity");
  EXPECT_EQ(OptimizeException("", 3).what(), std::string("Optimize Exception"));
}

TEST(CompilerExceptions, ClassesAreUnrelated) {
  // A handler for one component's failures does not catch another's.
  EXPECT_THROW(
      {
        try {
          throw CustomFunctionsValueException("x");
        } catch (const CustomFunctionsException&) {
          FAIL() << "caught by the wrong class";
        }
      },
      CustomFunctionsValueException);
}

}  // namespace
}  // namespace orvane::sequencer
