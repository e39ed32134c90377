// Parsing generated programs of 1 MB and 10 MB, against counting the tokens of the same text
// in the same process. Goals: the 10 MB parse takes at most 12 times the 1 MB parse, and a
// parse at most twice the time of lexing alone. After the runs, a 10 MB parse is repeated in a
// child process to record its peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include "../ratio_reporter.hpp"
#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parse_context.hpp"
#include "sequencer/front/parser.hpp"

namespace {

using namespace orvane::sequencer;

// A program of about `megabytes` MB: functions, declarations, loops, conditions and calls in
// the proportions of a real sequence, each statement on a line of its own.
std::string makeProgram(std::size_t megabytes) {
  static const char* const kBlock =
      "const amplitude = 0.5 * 0x1F;\n"
      "wave w = gauss(1024, amplitude, 512, 128);\n"
      "var counter = 0;\n"
      "void pulse(var n, const length) {\n"
      "  repeat (n) {\n"
      "    playWave(1, w);\n"
      "    waitWave();\n"
      "    counter += 1;\n"
      "  }\n"
      "}\n"
      "for (cvar i = 0; i < 16; i++) {\n"
      "  if (i % 2 == 0 && counter < 100) { pulse(i, 32); } else { setTrigger(i << 1); }\n"
      "}\n"
      "while (getUserReg(0) != 1) { wait(10); }\n"
      "switch (counter) { case 0: x = 1; break; default: x = (counter > 3) ? 2 : 3; }\n";
  std::string program;
  const std::size_t size = megabytes << 20;
  program.reserve(size + 1024);
  while (program.size() < size) program += kBlock;
  return program;
}

const std::string& programOf(std::int64_t megabytes) {
  static std::map<std::int64_t, std::string> programs;
  auto& program = programs[megabytes];
  if (program.empty()) program = makeProgram(static_cast<std::size_t>(megabytes));
  return program;
}

void BM_Parse(benchmark::State& state) {
  const std::string& program = programOf(state.range(0));
  ParseContext context;
  for (auto _ : state) {
    auto tree = parseProgram(context, program);
    benchmark::DoNotOptimize(tree.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}

void BM_Lex(benchmark::State& state) {
  const std::string& program = programOf(state.range(0));
  ParseContext context;
  for (auto _ : state) benchmark::DoNotOptimize(countTokens(context, program));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}

BENCHMARK(BM_Parse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lex)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The peak resident memory, in kB, of a child process that parses a 10 MB program once.
long peakKilobytesOfTenMegabyteParse() {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    ParseContext context;
    const auto tree = parseProgram(context, makeProgram(10));
    _exit(tree ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are bytes per second: the time ratio of 10 MB to 1 MB is ten times the rate ratio.
  if (const auto rate = reporter.ratio("BM_Parse/1", "BM_Parse/10")) {
    std::cout << "parse time 10 MB / 1 MB: " << 10.0 * *rate << " (goal: at most 12)\n";
  }
  for (const char* size : {"1", "10"}) {
    if (const auto rate = reporter.ratio(std::string("BM_Lex/") + size, std::string("BM_Parse/") + size)) {
      std::cout << "parse time / lex time, " << size << " MB: " << *rate << " (goal: at most 2)\n";
    }
  }
  std::cout << "peak resident memory of a 10 MB parse: " << peakKilobytesOfTenMegabyteParse() / 1024 << " MB\n";
  benchmark::Shutdown();
  return 0;
}
