// Parsing generated programs against counting the tokens of the same text, in the same process.
//
// Warm (BM_ParseWarm, BM_LexWarm at 0.1, 1 and 10 MB): one untimed pass first, so that the heap
// already holds the memory a pass of that size takes; a timed parse includes freeing its tree.
// Goal: a warm parse takes at most 3 times the lexing of the same text.
// Cold (BM_ParseCold, BM_LexCold): every iteration starts this program anew to time one pass in
// a fresh process, as a program compiled once is parsed: the first touch of the memory the tree
// takes is part of it. Wall time, with the pass's CPU time as "cpu_ms".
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

#include "../ratio_reporter.hpp"
#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parse_context.hpp"
#include "sequencer/front/parser.hpp"

extern char** environ;

namespace {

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

void warm(benchmark::State& state, Pass pass) {
  const std::string& program = programOf(static_cast<std::size_t>(state.range(0)));
  ParseContext context;
  run(pass, context, program);
  for (auto _ : state) run(pass, context, program);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}

void BM_ParseWarm(benchmark::State& state) { warm(state, Pass::parse); }
void BM_LexWarm(benchmark::State& state) { warm(state, Pass::lex); }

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

void cold(benchmark::State& state, const char* flag) {
  double cpu = 0;
  for (auto _ : state) {
    const auto seconds = coldPass(flag, state.range(0));
    if (!seconds) {
      state.SkipWithError("the cold pass did not run");
      return;
    }
    state.SetIterationTime(seconds->first);
    cpu += seconds->second;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * programOf(state.range(0)).size()));
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_ParseCold(benchmark::State& state) { cold(state, kColdParse); }
void BM_LexCold(benchmark::State& state) { cold(state, kColdLex); }

void sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : kSizes) b->Arg(size);
  b->ArgName("KiB")->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ParseWarm)->Apply(sizes)->MinTime(2.0);
BENCHMARK(BM_LexWarm)->Apply(sizes)->MinTime(2.0);
BENCHMARK(BM_ParseCold)->Apply(sizes)->Iterations(3)->UseManualTime();
BENCHMARK(BM_LexCold)->Apply(sizes)->Iterations(3)->UseManualTime();

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::int64_t size : kSizes) {
    const std::string arg = "/KiB:" + std::to_string(size);
    if (const auto rate = reporter.ratio("BM_LexWarm" + arg + "/min_time:2.000", "BM_ParseWarm" + arg + "/min_time:2.000")) {
      std::cout << "parse time / lex time, warm, " << megabytes(size) << " MB: " << *rate << " (goal: at most 3)\n";
    }
  }
  for (const std::int64_t size : kSizes) {
    const std::string arg = "/KiB:" + std::to_string(size) + "/iterations:3/manual_time";
    const auto parse = reporter.seconds("BM_ParseCold" + arg);
    const auto lex = reporter.seconds("BM_LexCold" + arg);
    if (parse && lex) {
      std::cout << "parse time / lex time, cold (a fresh process each), " << megabytes(size)
                << " MB: " << parse->wall / lex->wall << "; the cold parse " << parse->wall * 1e3
                << " ms, the warm parse ";
      if (const auto warmParse = reporter.seconds("BM_ParseWarm/KiB:" + std::to_string(size) + "/min_time:2.000")) {
        std::cout << warmParse->wall * 1e3 << " ms\n";
      } else {
        std::cout << "not run\n";
      }
    }
  }
  if (const auto rate = reporter.ratio("BM_ParseWarm/KiB:1024/min_time:2.000", "BM_ParseWarm/KiB:10240/min_time:2.000")) {
    std::cout << "parse time 10 MB / 1 MB, warm: " << 10.0 * *rate << " (goal: at most 12)\n";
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
