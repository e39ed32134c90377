// Parsing generated programs against counting the tokens of the same text, in the same process.
//
// Warm (BM_WarmParseAndLex at 0.1, 1 and 10 MB): one untimed pass of each first, so that the
// heap already holds the memory a pass of that size takes; then a parse (which includes freeing
// its tree) and a lexing of the same text in every iteration, their order alternating, each
// timed on its own, so that a busy machine weighs on both alike. Goal: a warm parse takes at
// most 3 times the lexing.
// Cold (BM_ColdParseAndLex): every iteration starts this program anew twice, to time one parse
// and one lexing each in a fresh process, as a program compiled once is parsed: the first
// touch of the memory the tree takes is part of it.
// Both report wall and CPU milliseconds per pass of each side ("parse_ms", "lex_ms",
// "parse_cpu_ms", "lex_cpu_ms").
// As before (BM_Parse, BM_Lex at 1 and 10 MB with benchmark's own iteration count, which at
// 10 MB is one iteration, the first parse of that size in the process): the 10 MB parse at most
// 12 times the 1 MB parse, and a parse at most twice the lexing. After the runs, a 10 MB parse
// is repeated in a child process to record its peak resident memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parse_context.hpp"
#include "sequencer/front/parser.hpp"

extern char** environ;

namespace {

using orvane::bench::processCpuSeconds;
using orvane::bench::threadCpuSeconds;

using namespace orvane::sequencer;

// A program of about `kibibytes` KiB: functions, declarations, loops, conditions and calls in
// the proportions of a real sequence, each statement on a line of its own.
std::string makeProgram(std::size_t kibibytes) {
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
  const std::size_t size = kibibytes << 10;
  program.reserve(size + 1024);
  while (program.size() < size) program += kBlock;
  return program;
}

const std::string& programOf(std::size_t kibibytes) {
  static std::map<std::size_t, std::string> programs;
  auto& program = programs[kibibytes];
  if (program.empty()) program = makeProgram(kibibytes);
  return program;
}

// One pass over `program`: a parse (its tree freed again) or the lexing alone.
enum class Pass { parse, lex };

void run(Pass pass, ParseContext& context, const std::string& program) {
  if (pass == Pass::lex) {
    benchmark::DoNotOptimize(countTokens(context, program));
    return;
  }
  auto tree = parseProgram(context, program);
  benchmark::DoNotOptimize(tree.get());
}

constexpr const char* kColdParse = "--cold-parse";
constexpr const char* kColdLex = "--cold-lex";

// The sizes in KiB: 0.1, 1 and 10 MB.
constexpr std::int64_t kSizes[] = {102, 1024, 10240};

void BM_Parse(benchmark::State& state) {
  const std::string& program = programOf(static_cast<std::size_t>(state.range(0)) << 10);
  ParseContext context;
  for (auto _ : state) run(Pass::parse, context, program);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}

void BM_Lex(benchmark::State& state) {
  const std::string& program = programOf(static_cast<std::size_t>(state.range(0)) << 10);
  ParseContext context;
  for (auto _ : state) run(Pass::lex, context, program);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}

BENCHMARK(BM_Parse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lex)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Wall and CPU seconds of one pass of each side, summed over a run.
struct Sides {
  double parse = 0;
  double lex = 0;
  double parseCpu = 0;
  double lexCpu = 0;

  void report(benchmark::State& state) const {
    const auto perPass = [](double seconds) {
      return benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
    };
    state.counters["parse_ms"] = perPass(parse);
    state.counters["lex_ms"] = perPass(lex);
    state.counters["parse_cpu_ms"] = perPass(parseCpu);
    state.counters["lex_cpu_ms"] = perPass(lexCpu);
  }
};

void BM_WarmParseAndLex(benchmark::State& state) {
  const std::string& program = programOf(static_cast<std::size_t>(state.range(0)));
  ParseContext context;
  run(Pass::parse, context, program);
  run(Pass::lex, context, program);
  Sides sides;
  const auto timed = [&](Pass pass) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    run(pass, context, program);
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (pass == Pass::parse ? sides.parse : sides.lex) += wall;
    (pass == Pass::parse ? sides.parseCpu : sides.lexCpu) += cpu;
  };
  bool parseFirst = true;
  for (auto _ : state) {
    timed(parseFirst ? Pass::parse : Pass::lex);
    timed(parseFirst ? Pass::lex : Pass::parse);
    parseFirst = !parseFirst;
  }
  sides.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}

// Runs this program again with `flag` and the size, and reads the wall and CPU seconds of the
// single pass it times; empty when the child failed.
std::optional<std::pair<double, double>> coldPass(const char* flag, std::int64_t kibibytes) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string size = std::to_string(kibibytes);
  char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(flag), const_cast<char*>(size.c_str()),
                        nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  std::optional<std::pair<double, double>> seconds;
  if (spawned == 0) {
    FILE* out = ::fdopen(pipeEnds[0], "r");
    double wall = 0;
    double cpu = 0;
    if (out != nullptr && std::fscanf(out, "%lf %lf", &wall, &cpu) == 2) seconds.emplace(wall, cpu);
    if (out != nullptr) std::fclose(out);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) seconds.reset();
  } else {
    ::close(pipeEnds[0]);
  }
  return seconds;
}

void BM_ColdParseAndLex(benchmark::State& state) {
  Sides sides;
  bool parseFirst = true;
  for (auto _ : state) {
    for (const Pass pass : {parseFirst ? Pass::parse : Pass::lex, parseFirst ? Pass::lex : Pass::parse}) {
      const auto seconds = coldPass(pass == Pass::parse ? kColdParse : kColdLex, state.range(0));
      if (!seconds) {
        state.SkipWithError("the cold pass did not run");
        return;
      }
      (pass == Pass::parse ? sides.parse : sides.lex) += seconds->first;
      (pass == Pass::parse ? sides.parseCpu : sides.lexCpu) += seconds->second;
    }
    parseFirst = !parseFirst;
  }
  sides.report(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : kSizes) b->Arg(size);
  b->ArgName("KiB")->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_WarmParseAndLex)->Apply(sizes)->MinTime(4.0);
BENCHMARK(BM_ColdParseAndLex)->Apply(sizes)->Iterations(3);

// The child side of a cold run: builds the text, then times one pass over it and prints its wall
// and CPU seconds.
int timeOneColdPass(Pass pass, const char* kibibytes) {
  const std::string program = makeProgram(std::stoul(kibibytes));
  ParseContext context;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = processCpuSeconds();
  run(pass, context, program);
  const double cpu = processCpuSeconds() - cpuStart;
  std::printf("%.9f %.9f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu);
  return 0;
}

// The peak resident memory, in kB, of a child process that parses a 10 MB program once.
long peakKilobytesOfTenMegabyteParse() {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    ParseContext context;
    const auto tree = parseProgram(context, makeProgram(10 << 10));
    _exit(tree ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

std::string megabytes(std::int64_t kibibytes) { return kibibytes < 1024 ? "0.1" : std::to_string(kibibytes >> 10); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kColdParse) == 0) return timeOneColdPass(Pass::parse, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], kColdLex) == 0) return timeOneColdPass(Pass::lex, argv[2]);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second", {"parse_ms", "lex_ms", "parse_cpu_ms", "lex_cpu_ms"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto print = [&](const char* kind, const std::string& run, const std::string& size, const char* goal) {
    const auto parse = reporter.value(run, "parse_ms");
    const auto lex = reporter.value(run, "lex_ms");
    const auto parseCpu = reporter.value(run, "parse_cpu_ms");
    const auto lexCpu = reporter.value(run, "lex_cpu_ms");
    if (!parse || !lex || !parseCpu || !lexCpu) return;
    std::printf("parse time / lex time, %s, %s MB: %.2f%s; parse %.2f ms, lex %.2f ms "
                "(CPU: %.2f, parse %.2f ms, lex %.2f ms)\n",
                kind, size.c_str(), *parse / *lex, goal, *parse, *lex, *parseCpu / *lexCpu, *parseCpu, *lexCpu);
  };
  for (const std::int64_t size : kSizes) {
    print("warm", "BM_WarmParseAndLex/KiB:" + std::to_string(size) + "/min_time:4.000", megabytes(size),
          " (goal: at most 3)");
  }
  for (const std::int64_t size : kSizes) {
    print("cold (a fresh process each)", "BM_ColdParseAndLex/KiB:" + std::to_string(size) + "/iterations:3",
          megabytes(size), "");
  }
  const auto warm = [&](std::int64_t size) {
    return reporter.value("BM_WarmParseAndLex/KiB:" + std::to_string(size) + "/min_time:4.000", "parse_ms");
  };
  if (const auto small = warm(1024), large = warm(10240); small && large) {
    std::printf("parse time 10 MB / 1 MB, warm: %.2f (goal: at most 12)\n", *large / *small);
  }
  // As before: the 10 MB parse is a single iteration, the first parse of that size in this process.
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
